// Another process of the tests, run from tests/remote/peer with a line protocol on its standard
// streams, in a runtime folder and store that the test names; killed at the end of the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

class Peer : public ChildProcess {
public:
    Peer(const std::string& runtimeFolder, const std::string& store, std::vector<std::string> arguments)
        : ChildProcess(Program(std::move(arguments)),
                       ChildOptions().Environment({"TARN_RUNTIME_DIR=" + runtimeFolder, "TARN_REGISTRY=" + store}).PipeInput())
    {
    }

    // The rest of the next line when it starts with `word `, else "".
    std::string Expect(const std::string& word)
    {
        std::string line = Line();
        if (line.rfind(word + " ", 0) != 0) return "";
        return line.substr(word.size() + 1);
    }
    // LockServer and outside widget references in the peer; -1 when it does not answer.
    long Locks()
    {
        Tell("locks");
        std::string count = Expect("locks");
        return count.empty() ? -1 : std::stol(count);
    }

private:
    static std::vector<std::string> Program(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), TARN_REMOTE_PEER);
        return arguments;
    }
};
