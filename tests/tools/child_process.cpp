/*
 * Starts a program with fork and execv and serves its three pipes from one poll loop, so a child
 * that writes while it still has input to read cannot block the test. Input is pulled from the
 * generator a chunk at a time, and both outputs are collected whole in memory. Once both outputs
 * are closed the child is reaped, and its status and resource usage fill the result.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

void make_pipe(int fds[2]) {
    if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

// The returned function can be copied, so the text and the offset are shared by its copies, and
// one generator serves one run. For 100000 bytes and a capacity of 65536 it yields 65536, then
// 34464, then 0.
std::function<size_t(char*, size_t)> bytes_input(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto offset = std::make_shared<size_t>(0);
    return [data, offset](char* buffer, size_t capacity) {
        const size_t n = std::min(capacity, data->size() - *offset);
        std::memcpy(buffer, data->data() + *offset, n);
        *offset += n;
        return n;
    };
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
    // A child that exits before reading all its input must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    make_pipe(in_pipe);
    make_pipe(out_pipe);
    make_pipe(err_pipe);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its own copy of the input pipe's write end too, or it would never
        // see end of file on standard input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (options.file_size_limit > 0) {
            // A write past the limit then fails with EFBIG instead of raising SIGXFSZ.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // An ignored signal stays ignored across execv, so the program gets the default action
        // back first.
        std::signal(SIGPIPE, SIG_DFL);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the caller sees exit status 127.
        _exit(127);
    }
    // While the parent held the write ends of the output pipes, its reads would never reach end of
    // file and the loop below would not end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    int stdin_fd = in_pipe[1];
    if (!options.input) {
        close(stdin_fd);
        stdin_fd = -1;
    } else {
        // POLLOUT promises room for some bytes, not for a whole chunk. A blocking write could wait
        // on a child that is itself waiting for its output to be drained.
        fcntl(stdin_fd, F_SETFL, fcntl(stdin_fd, F_GETFL) | O_NONBLOCK);
    }

    ChildResult result;
    std::vector<char> chunk(1 << 16);
    size_t pending_offset = 0, pending_size = 0;
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (stdin_fd >= 0) fds[count++] = {stdin_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        if (poll(fds, nfds_t(count), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == stdin_fd) {
                // The generator is asked again only when the last chunk is fully written. If a
                // write takes 4096 of 65536 bytes, the next round sends the other 61440 from the
                // same chunk.
                if (pending_offset == pending_size) {
                    pending_offset = 0;
                    pending_size = options.input(chunk.data(), chunk.size());
                    if (pending_size == 0) {
                        close(stdin_fd);
                        stdin_fd = -1;
                        continue;
                    }
                }
                const ssize_t n = write(stdin_fd, chunk.data() + pending_offset, pending_size - pending_offset);
                if (n > 0) {
                    pending_offset += size_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    close(stdin_fd);  // the child stopped reading
                    stdin_fd = -1;
                }
            } else {
                char buffer[1 << 16];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                std::string& sink = fds[i].fd == out_fd ? result.standard_output : result.standard_error;
                if (n > 0) {
                    sink.append(buffer, size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fds[i].fd);
                    (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
                }
            }
        }
    }
    // A child may close both outputs and go on reading; closing its input lets it finish, so that
    // the wait below can end.
    if (stdin_fd >= 0) close(stdin_fd);

    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, where RUSAGE_CHILDREN would mix in earlier ones.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives exit_status 3 and signal 0; death by signal 9 leaves exit_status at -1 and
    // sets signal to 9.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_rss_kib = usage.ru_maxrss;
    return result;
}

}  // namespace test_support
