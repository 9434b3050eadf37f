// A KSStudio of the test's own: the profile, the user's data, settings and
// state (recovery copies), the runtime directory, the system's data and the
// named objects all lie in one fresh temporary directory, whatever the
// machine sets, so that no test sees another's files or the user's.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/testfiles.h"

class StudioTestEnv {
public:
    // `prefix` names the test in its IPC namespace.
    explicit StudioTestEnv(const std::string& prefix) : m_dir(MakeTempDir())
    {
        static int count = 0;
        const std::string ns = prefix + std::to_string(::getpid()) + "_" + std::to_string(++count);
        const std::pair<const char*, std::string> vars[] = {
            {"KSSTUDIO_PROFILE", m_dir + "/profile.ini"},
            {"XDG_DATA_HOME", m_dir + "/data"},
            {"XDG_CONFIG_HOME", m_dir + "/config"},
            {"XDG_STATE_HOME", m_dir + "/state"},
            {"XDG_RUNTIME_DIR", m_dir},
            {"XDG_DATA_DIRS", m_dir + "/system"},
            {"HOME", m_dir},
            {"KESTREL_IPC_NAMESPACE", ns},
        };
        for (const auto& [name, value] : vars)
            m_env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};
