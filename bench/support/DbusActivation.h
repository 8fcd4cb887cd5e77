// The yardstick for a cold start that users know from the desktop: a D-Bus method call to a
// service that is not running, which a private bus starts on demand. The service is this
// benchmark in a role of its own; it answers one call and leaves, so every call starts it anew.
#pragma once

#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Guarded.h"
#include "tests/support/child_process.h"

namespace bench {

constexpr const char* kDbusName = "net.tarnlauncher.BenchService";
constexpr const char* kDbusInterface = "net.tarnlauncher.BenchService";
constexpr const char* kDbusPath = "/net/tarnlauncher/BenchService";

// The bus daemon, looked for on PATH; "" when it is not installed.
inline std::string DbusDaemon()
{
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string candidate = folders.substr(start, end == std::string::npos ? std::string::npos : end - start) +
                                "/dbus-daemon";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

// The service's side, started by the bus: answers one Ping and leaves. Bounded, so that a bus
// that never calls cannot keep it.
inline int DbusServiceRole()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_STARTER, &error);
    if (!bus) return 1;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    int code = 1;
    if (dbus_bus_request_name(bus, kDbusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The call may have come in while the name was being requested: look before waiting.
        while (code != 0 && std::chrono::steady_clock::now() < until) {
            DBusMessage* message = dbus_connection_pop_message(bus);
            if (!message) {
                if (!dbus_connection_read_write(bus, 100)) break;
                continue;
            }
            if (dbus_message_is_method_call(message, kDbusInterface, "Ping")) {
                DBusMessage* reply = dbus_message_new_method_return(message);
                if (reply && dbus_connection_send(bus, reply, nullptr)) code = 0;
                if (reply) dbus_message_unref(reply);
                dbus_connection_flush(bus);
            }
            dbus_message_unref(message);
        }
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return code;
}

// A private bus in `folder` that starts `program dbus-service` for the name; nanoseconds of each
// of `rounds` calls that find the service stopped. Empty, with the reason in `skipped`, where
// the bus cannot be had.
inline std::vector<double> DbusColdCalls(const std::string& folder, const std::string& program, int rounds,
                                         std::string* skipped)
{
    std::vector<double> took;
    const std::string daemon = DbusDaemon();
    if (daemon.empty()) {
        *skipped = "dbus-daemon is not installed";
        return took;
    }
    const std::string services = folder + "/dbus-services";
    std::filesystem::create_directories(services);
    std::ofstream(services + "/bench.service") << "[D-BUS Service]\nName=" << kDbusName << "\nExec=" << program
                                               << " dbus-service\n";
    const std::string config = folder + "/dbus-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:tmpdir=/tmp</listen>\n"
                             "  <auth>EXTERNAL</auth>\n  <servicedir>"
                          << services
                          << "</servicedir>\n  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n  </policy>\n"
                             "</busconfig>\n";
    // Its complaints (it may not raise its descriptor limit) are not the benchmark's output.
    ChildProcess bus({daemon, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
                     ChildOptions().PipeErrors());
    const std::string address = bus.Line();
    if (address.empty()) {
        *skipped = "the private bus did not start";
        return took;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* client = dbus_connection_open_private(address.c_str(), &error);
    if (!client || !dbus_bus_register(client, &error)) {
        *skipped = std::string("cannot reach the private bus: ") + (error.message ? error.message : "?");
        dbus_error_free(&error);
        if (client) {
            dbus_connection_close(client);
            dbus_connection_unref(client);
        }
        return took;
    }
    dbus_connection_set_exit_on_disconnect(client, FALSE);
    for (int round = 0; round < rounds && skipped->empty(); ++round) {
        DBusMessage* call = dbus_message_new_method_call(kDbusName, kDbusPath, kDbusInterface, "Ping");
        const auto start = std::chrono::steady_clock::now();
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(client, call, 30000, &error);
        const auto end = std::chrono::steady_clock::now();
        dbus_message_unref(call);
        if (!reply) {
            *skipped = std::string("the service did not answer: ") + (error.message ? error.message : "?");
            dbus_error_free(&error);
            break;
        }
        dbus_message_unref(reply);
        took.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        // The next call must find it stopped.
        for (int wait = 0; wait < 3000 && dbus_bus_name_has_owner(client, kDbusName, nullptr); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dbus_connection_close(client);
    dbus_connection_unref(client);
    return took;
}

}  // namespace bench
