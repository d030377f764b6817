// Calls on different instances from several threads at once, each thread
// with its own MXCSR, against the same calls made one after another.
#include <gtest/gtest.h>

#include <thread>

#include "libraries.h"

namespace air::test {
namespace {

struct Job {
    std::uint32_t mxcsr;  // the caller's register on this thread
    model::Instance instance;
    Stereo in, out;
    std::uint32_t mxcsr_after = 0;
};

std::vector<Job> jobs() {
    const std::uint32_t registers[] = {0x1F80, 0x9FC0, 0x5F80, 0x1FC0};
    std::vector<Job> all;
    for (std::uint32_t i = 0; i < 4; ++i)
        all.push_back({registers[i], prefilled_instance(60 + i), noise_stereo(2048, 70 + i), Stereo(2048)});
    return all;
}

// Eight blocks of 256 frames, as a host thread would run them.
void run_job(GuitarAirMixerProcFn proc, Job& job) {
    with_mxcsr(job.mxcsr, [&] {
        for (std::size_t first = 0; first < job.in.l.size(); first += 256)
            call(proc, job.instance, job.in, job.out, first, 256);
        job.mxcsr_after = _mm_getcsr();
    });
}

class Concurrency : public ::testing::TestWithParam<LibraryRow> {};

TEST_P(Concurrency, ThreadsOnTheirOwnInstancesMatchSerialCalls) {
    Library library(GetParam().path());
    std::vector<Job> serial = jobs(), parallel = jobs();
    for (Job& job : serial) run_job(library.proc(), job);

    std::vector<std::thread> threads;
    for (Job& job : parallel) threads.emplace_back([&library, &job] { run_job(library.proc(), job); });
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < serial.size(); ++i) {
        EXPECT_EQ(bit_difference(parallel[i].out.l, serial[i].out.l), "") << "thread " << i;
        EXPECT_EQ(bit_difference(parallel[i].out.r, serial[i].out.r), "") << "thread " << i;
        EXPECT_EQ(compare_instances(parallel[i].instance, serial[i].instance), "") << "thread " << i;
        // Each thread gets its own register back, as the serial calls did.
        EXPECT_EQ(parallel[i].mxcsr_after, serial[i].mxcsr_after) << "thread " << i;
        EXPECT_EQ(parallel[i].mxcsr_after & 0xFFC0, parallel[i].mxcsr & 0xFFC0) << "thread " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, Concurrency, ::testing::ValuesIn(all_libraries()), row_name);

}  // namespace
}  // namespace air::test
