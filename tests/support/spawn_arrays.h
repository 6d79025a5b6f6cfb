// Test support: the argument and environment arrays posix_spawn takes, built once and kept
// alive with their strings. The given variables come first, then this process's own: the
// first of a name is the one a program reads, so a test's WRENLINE_ROOT wins over the
// caller's.
#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace wltest {

class SpawnArrays {
public:
    SpawnArrays(std::vector<std::string> args, const std::vector<std::string>& env)
        : m_args(std::move(args)), m_env(env) {
        for (char** e = environ; *e; ++e) m_env.emplace_back(*e);
        for (std::string& a : m_args) m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
        for (std::string& e : m_env) m_envp.push_back(e.data());
        m_envp.push_back(nullptr);
    }
    SpawnArrays(const SpawnArrays&) = delete;
    SpawnArrays& operator=(const SpawnArrays&) = delete;

    const char* Path() const { return m_argv[0]; }
    char* const* Argv() const { return m_argv.data(); }
    char* const* Envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

}  // namespace wltest
