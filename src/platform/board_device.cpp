// Board programs on the gateway itself: fork and exec from the argument vector, no shell.
#include "platform/board.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

int platform_RunBoardCommand(const std::vector<std::string> &argv, std::string *output) {
    if (output) output->clear();
    if (argv.empty()) return -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    // Built before the fork, since the child of a threaded process should do little more than
    // exec. The pointers borrow argv's strings.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        // The copy on standard output loses the close-on-exec flag and survives the exec; both
        // original pipe ends close.
        dup2(pipeFds[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        // _exit leaves out the exit handlers and the stdio buffers inherited from the parent,
        // which would otherwise be flushed twice.
        _exit(127);
    }
    // While the parent held a write end itself, the loop below would never see end of file.
    close(pipeFds[1]);
    char buf[512];
    ssize_t n;
    // Drained even without an output string, so a talkative program cannot block on a full pipe.
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && output) output->append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool platform_StartBoardCommand(const std::vector<std::string> &argv) {
    if (argv.empty()) return false;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Twice forked: the grandchild is adopted by init, so the daemon never has to reap it.
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setsid();
        if (fork() == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
