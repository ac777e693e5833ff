// OpenMP loops compiled against the forwarding functions of QuarvexOpenMP: the runtime is not
// loaded with the program, and the first loop opens it and runs on a team of threads as usual.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <set>

namespace {

bool runtimeLoaded()
{
    void *library = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

TEST(OpenMPRuntimeTest, TheFirstLoopOpensTheRuntimeAndEveryLoopKindRuns)
{
    ASSERT_FALSE(runtimeLoaded()) << "the program was linked with the OpenMP runtime";

    // A team of four (the clause wins over OMP_NUM_THREADS), each thread recorded once.
    std::set<int> threads;
    int teamSize = 0;
#pragma omp parallel num_threads(4)
    {
#pragma omp critical
        threads.insert(omp_get_thread_num());
#pragma omp barrier
        if (omp_get_thread_num() == 0)
            teamSize = omp_get_num_threads();
    }
    EXPECT_TRUE(runtimeLoaded());
    EXPECT_EQ(teamSize, 4);
    EXPECT_EQ(threads, (std::set<int>{0, 1, 2, 3}));

    // Static and dynamic schedules with reductions, and a named critical section.
    long long staticSum = 0, dynamicSum = 0, criticalSum = 0;
#pragma omp parallel for schedule(static) reduction(+ : staticSum) num_threads(4)
    for (int i = 1; i <= 1000; ++i)
        staticSum += i;
#pragma omp parallel num_threads(4)
    {
        long long local = 0;
#pragma omp for schedule(dynamic, 7) nowait
        for (long long i = 1; i <= 1000; ++i)
            local += i;
#pragma omp critical(openmp_runtime_test)
        criticalSum += local;
    }
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : dynamicSum) num_threads(4)
    for (int i = 1; i <= 1000; ++i)
        dynamicSum += i;
    EXPECT_EQ(staticSum, 500500);
    EXPECT_EQ(dynamicSum, 500500);
    EXPECT_EQ(criticalSum, 500500);
    EXPECT_GE(omp_get_max_threads(), 1);
}

}  // namespace
