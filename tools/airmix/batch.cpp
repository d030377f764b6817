/*
 * Turns the names given on the command line into input files, pairs each with an output path in a
 * folder, and renders the pairs on several threads. The list from expand_inputs has the form
 * jobs_into_folder takes, and the jobs it returns are what render_all runs. The first two throw at
 * a problem, before anything is rendered, while render_all records a job's std::exception in that
 * job's result. The workers share an atomic job counter and per-job progress counts; only the
 * calling thread reports the total.
 */
#include "batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "airhost/audio_file.h"
#include "audio_types.h"
#include "cli.h"

namespace airmix {
namespace {

using air::host::lower_extension;

// The file types libsndfile reads that a folder's audio files are picked by,
// the Python package's list (audio_types.h is written from it, with the
// types a rendered file keeps).
bool is_audio_name(const std::string& name) {
    static const std::set<std::string> known = {AIRMIX_AUDIO_EXTENSIONS};
    // The dot test drops hidden files and with them the entries "." and "..".
    return name[0] != '.' && known.count(lower_extension(name)) != 0;
}

std::vector<std::string> audio_files_in(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) throw std::runtime_error("cannot read folder " + folder + ": " + std::strerror(errno));
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        // The name is tested first to spare a stat call. stat follows links, so a link to a
        // regular file counts, while a folder named like an audio file does not.
        if (is_audio_name(e->d_name) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
    // readdir promises no order; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> expand_inputs(const std::vector<std::string>& names) {
    std::vector<std::string> files;
    for (const auto& n : names) {
        struct stat st {};
        if (n != air::host::k_standard_stream && stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const auto inside = audio_files_in(n);
            if (inside.empty()) throw std::runtime_error("folder " + n + " holds no audio files");
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            // A name that is not a folder is passed on as given, even when stat fails.
            files.push_back(n);
        }
    }
    return files;
}

std::vector<Job> jobs_into_folder(const std::vector<std::string>& inputs, const std::string& out_dir) {
    std::vector<Job> jobs;
    std::set<std::string> outputs;
    for (const auto& in : inputs) {
        if (in == air::host::k_standard_stream)
            throw std::runtime_error("standard input has no name to write into " + out_dir + "; give OUT instead");
        std::filesystem::path name = std::filesystem::path(in).filename();
        static const std::set<std::string> kept = {AIRMIX_WRITTEN_EXTENSIONS};
        if (kept.count(lower_extension(name)) == 0) name.replace_extension(".wav");
        const std::string out = out_dir + "/" + name.string();
        // For example, a/x.wav and b/x.wav both give OUT_DIR/x.wav, and insert reports the second
        // as already present.
        if (!outputs.insert(out).second)
            throw UsageError("two inputs would both be written to " + out + "; render them separately");
        jobs.push_back({in, out});
    }
    return jobs;
}

std::vector<JobResult> render_all(const std::vector<Job>& jobs, const air::host::RenderOptions& common, int workers,
                                  const std::function<void(double)>& progress) {
    // Sized before the threads start: each worker writes only the element of the job it took, so
    // no lock is needed.
    std::vector<JobResult> results(jobs.size());
    // An output that already is another input of the run (a link in the
    // output folder to it, or the input folder itself) would be replaced
    // while that input may still be read: that job fails and writes nothing.
    std::vector<bool> refused(jobs.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t j = 0; j < jobs.size(); ++j)
            if (i != j && air::host::same_file(jobs[i].output, jobs[j].input)) {
                results[i].error =
                    "refusing to write " + jobs[i].output + ": it is " + jobs[j].input + ", another input of this run";
                refused[i] = true;
                break;
            }
    // Per-job progress in thousandths, written by the workers, summed here.
    auto done = std::make_unique<std::atomic<int>[]>(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<int> running{0};
    const auto work = [&] {
        // fetch_add returns the old value, so no two workers get the same index.
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (refused[i]) {
                done[i].store(1000);
                continue;
            }
            air::host::RenderOptions o = common;
            o.input = jobs[i].input;
            o.output = jobs[i].output;
            o.progress = [&done, i](double f) { done[i].store(static_cast<int>(f * 1000)); };
            try {
                results[i].report = air::host::render_file(o);
                results[i].ok = true;
            } catch (const std::exception& e) {
                results[i].error = e.what();
            }
            done[i].store(1000);
        }
        running.fetch_sub(1);
    };
    // At most one thread per job and at least one in all: 8 workers for 3 jobs give 3.
    const int n = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));
    // Set before the first thread starts, since a worker that finishes early already counts it
    // down.
    running = n;
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) threads.emplace_back(work);
    while (running.load() > 0) {
        if (progress) {
            long sum = 0;
            for (std::size_t i = 0; i < jobs.size(); ++i) sum += done[i].load();
            // Two jobs at 1000 and 500 give 1500 / 2000 = 0.75.
            progress(double(sum) / (1000.0 * double(jobs.size())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A thread must be joined before the vector is destroyed, or the program is terminated.
    for (auto& t : threads) t.join();
    if (progress) progress(1.0);
    return results;
}

}  // namespace airmix
