// Helpers of the device tests: a fake peer camera in a child process, and the check that the
// test runs in a private network namespace (where loopback is the only interface).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace devtest
{
// True when every interface that is up is a loopback interface.
inline bool PrivateNamespace()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    for (ifaddrs *p = list; p; p = p->ifa_next)
        if ((p->ifa_flags & IFF_UP) && !(p->ifa_flags & IFF_LOOPBACK))
            only = false;
    freeifaddrs(list);
    return only;
}

inline bool HaveProgram(const char *aPath) { return access(aPath, X_OK) == 0; }

// A child process killed (by its id) when this object dies.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    ~Child() { Stop(); }
    bool Start(const std::vector<std::string> &aArgs)
    {
        mPid = fork();
        if (mPid == 0)
        {
            std::vector<char *> argv;
            for (auto &a : aArgs)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0)
            {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        return mPid > 0;
    }
    void Stop()
    {
        if (mPid > 0)
        {
            kill(mPid, SIGTERM);
            int st;
            waitpid(mPid, &st, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid = -1;
};
}
