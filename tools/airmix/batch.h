// Several renders at once: `airmix render IN... --out-dir DIR`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "airhost/render.h"

namespace airmix {

struct Job {
    std::string input;
    std::string output;
};

struct JobResult {
    bool ok = false;
    std::string error;  // one line, when not ok
    air::host::RenderReport report;
};

// The inputs as files: a folder stands for the audio files directly in it
// (by extension, sorted by name). Throws std::runtime_error for a name
// that is neither.
std::vector<std::string> expand_inputs(const std::vector<std::string>& names);

// OUT_DIR/<input's name>, with .wav in place of a type airmix does not
// write. Throws UsageError (a command-line mistake) when two inputs would
// land on one file, std::runtime_error for standard input.
std::vector<Job> jobs_into_folder(const std::vector<std::string>& inputs, const std::string& out_dir);

// Renders every job with `common`'s settings and library on up to
// `workers` threads, each job on its own; a failed job does not stop the
// others. `progress` (may be empty) is called from the calling thread with
// the fraction of all jobs done.
std::vector<JobResult> render_all(const std::vector<Job>& jobs, const air::host::RenderOptions& common, int workers,
                                  const std::function<void(double)>& progress);

}  // namespace airmix
