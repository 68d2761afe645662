// Time per value of the platform's std::exp, of the library's exponential in
// its scalar form, and of its vector form on 4 lanes (AVX2), in a loop over
// 65,536 arguments in [-30, 0] (cache-resident), median of 31 repetitions.
//
//   g++ -O3 -std=c++17 -ffp-contract=off -Wno-psabi -Icore bench/exp_speed.cpp \
//       core/potential/exponential.cpp -o /tmp/exp_speed && taskset -c 2 /tmp/exp_speed
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <vector>
#include <random>
#include <algorithm>
#include "potential/exponential.h"
typedef double vd __attribute__((vector_size(32)));
typedef uint64_t vu __attribute__((vector_size(32)));
__attribute__((target("avx2"))) void vexp(int n, const double* x, double* y) {
    for (int k = 0; k + 4 <= n; k += 4) { vd v; std::memcpy(&v, x + k, 32); v = eam_exp::exp_core<vd, vu>(v); std::memcpy(y + k, &v, 32); }
}
int main() {
    const int n = 1 << 16;
    std::vector<double> x(n), y(n);
    std::mt19937_64 g(1); std::uniform_real_distribution<double> u(-30, 0);
    for (auto& v : x) v = u(g);
    for (int which = 0; which < 3; ++which) {
        std::vector<double> t;
        for (int rep = 0; rep < 31; ++rep) {
            auto a = std::chrono::steady_clock::now();
            for (int it = 0; it < 20; ++it) {
                if (which == 0) for (int k = 0; k < n; ++k) y[k] = std::exp(x[k]);
                else if (which == 1) for (int k = 0; k < n; ++k) y[k] = eam_exp::exp(x[k]); else vexp(n, x.data(), y.data());
                asm volatile("" ::: "memory");
            }
            auto b = std::chrono::steady_clock::now();
            t.push_back(std::chrono::duration<double>(b - a).count() / (20.0 * n) * 1e9);
        }
        std::sort(t.begin(), t.end());
        std::printf("%s: median %.2f ns, min %.2f ns\n", which == 2 ? "exp_core, AVX2" : which ? "eam_exp::exp (scalar)" : "std::exp", t[15], t[0]);
    }
}
