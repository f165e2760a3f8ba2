// A full medium for one test step: while it lives no file of this process is written past the current size of the
// file given (writes before that offset still land, so a line of that file can be marked in place), as a full flash
// refuses the append of a change. A change stored in two steps, delete then append, loses its record on it; one
// stored in one step keeps the old line.
#pragma once
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

class FullMedium {
public:
    explicit FullMedium(const std::string &path) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead of ending the test
        rlimit capped = saved_;
        std::error_code ec;
        capped.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path, ec));
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FullMedium() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FullMedium(const FullMedium &) = delete;
    FullMedium &operator=(const FullMedium &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};
