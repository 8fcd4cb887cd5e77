/*
 * Evaluates SQL math expressions in an in-memory SQLite database and compares each result with a
 * fixed double, so a call that reaches the wrong function or mixes up its arguments shows as a
 * wrong number.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

// The executables carry stand-ins for libm that load it on first use. Each SQL math function
// reaches libm's own function, with its arguments in place.
TEST(LazyLibm, EveryMathSqlFunctionGivesLibmsAnswer)
{
    struct Case {
        const char* expression;
        double expected;
    };
    // The two-argument cases give another result when swapped: pow(2, 10) is 1024 but pow(10, 2)
    // is 100. Likewise trunc(-2.7) is -2 where floor would give -3.
    const Case cases[] = {
        {"acos(0.5)", 1.0471975511965979},  {"acosh(2)", 1.3169578969248166},
        {"asin(0.5)", 0.5235987755982989},  {"asinh(1)", 0.881373587019543},
        {"atan(1)", 0.7853981633974483},    {"atanh(0.5)", 0.5493061443340549},
        {"cos(1)", 0.5403023058681398},     {"cosh(1)", 1.5430806348152437},
        {"exp(1)", 2.718281828459045},      {"ln(2)", 0.6931471805599453},
        {"sin(1)", 0.8414709848078965},     {"sinh(1)", 1.1752011936438014},
        {"sqrt(2)", 1.4142135623730951},    {"tan(1)", 1.5574077246549023},
        {"tanh(1)", 0.7615941559557649},    {"trunc(-2.7)", -2.0},
        {"atan2(1, 2)", 0.4636476090008061}, {"mod(7.5, 2)", 1.5},
        {"pow(2, 10)", 1024.0},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const Case& c : cases) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("SELECT ") + c.expression;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW) << sql;
        // Tolerates a difference of 4 units in the last place; a mismatch does not stop the
        // remaining cases.
        EXPECT_DOUBLE_EQ(sqlite3_column_double(statement, 0), c.expected) << sql;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}
