// airmix: renders audio through one of the GuitarAirMixer libraries.
// The commands and their flags are declared in cli.h's tables (airmix help
// lists them); each command lives in commands/.
//
// Every error is one line on stderr and a non-zero exit code: 2 for a
// mistake on the command line, 1 for a render or file that failed, 3 when
// the reader of standard output closed it early (said by nobody).
#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "airhost/cleanup.h"
#include "cli.h"
#include "suggest.h"

namespace {

using namespace airmix;

void clean_up_and_die(int sig) {
    air::host::clean_up_now();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signal_handlers() {
    struct sigaction a {};
    a.sa_handler = clean_up_and_die;
    sigemptyset(&a.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &a, nullptr);
    // Beyond the file-size limit a write then fails with EFBIG, and to a
    // closed pipe with EPIPE, which the program reports and cleans up
    // after, instead of dying.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

int run(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    if (name == "--version" || name == "version") {
        std::printf("airmix %s\n", AIRMIX_VERSION);
        return 0;
    }
    if (name == "help" || name == "--help" || name == "-h") {
        if (argc == 2) return std::fputs(usage().c_str(), stdout), 0;
        const Command* c = find_command(argv[2]);
        if (!c) throw UsageError("no command '" + std::string(argv[2]) + "'" + did_you_mean(argv[2], command_names()));
        return std::fputs(command_help(*c).c_str(), stdout), 0;
    }
    if (name.empty()) {
        std::fprintf(stderr, "airmix: no command given\n%s", usage().c_str());
        return k_exit_usage;
    }
    const Command* c = find_command(name);
    if (!c) throw UsageError("unknown command '" + name + "'" + did_you_mean(name, command_names()));
    const Options o = parse(std::vector<std::string>(argv + 2, argv + argc), *c);
    if (o.help) return std::fputs(command_help(*c).c_str(), stdout), 0;
    return c->run(o);
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
    int code;
    try {
        code = run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "airmix: %s (airmix help for usage)\n", e.what());
        return k_exit_usage;
    } catch (const air::host::OutputClosed&) {
        return k_exit_output_closed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "airmix: %s\n", e.what());
        return k_exit_failure;
    }
    // What was printed to a reader that went away is lost: say so by the code.
    if (std::fflush(stdout) != 0 && errno == EPIPE) return k_exit_output_closed;
    return code;
}
