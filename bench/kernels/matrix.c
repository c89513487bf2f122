// Integer matrix products, then a sort of the results: multiplies, loads and compares.
#include "semihost.h"

#define N 48
#ifndef ROUNDS
#define ROUNDS 600
#endif

static int32_t a[N][N], b[N][N], c[N][N];
static int32_t sorted[N * N];

static void multiply(void)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            int32_t sum = 0;
            // The sum cannot overflow: entries lie between -2048 and 2047, so 48 products reach at
            // most 48 * 4194304 = 201326592, below 2^31.
            for (int k = 0; k < N; ++k) sum += a[i][k] * b[k][j];
            c[i][j] = sum;
        }
}

// Shell's sort with Ciura's gaps: data-dependent branches, no recursion.
static void sort(int32_t* v, int n)
{
    // A gap of n or more does nothing; the last must be 1, since that pass is a plain insertion
    // sort and completes the order.
    static const int gaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
    for (unsigned g = 0; g < sizeof gaps / sizeof gaps[0]; ++g) {
        const int gap = gaps[g];
        for (int i = gap; i < n; ++i) {
            const int32_t x = v[i];
            int j = i;
            for (; j >= gap && v[j - gap] > x; j -= gap) v[j] = v[j - gap];
            v[j] = x;
        }
    }
}

int main(void)
{
    // The seed is fixed and the arithmetic is integer, so every machine must reach the same
    // checksum for the same ROUNDS.
    uint32_t seed = 7, checksum = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                a[i][j] = (int32_t)(next_random(&seed) >> 20) - 2048;
                b[i][j] = (int32_t)(next_random(&seed) >> 20) - 2048;
            }
        multiply();
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) sorted[i * N + j] = c[i][j];
        sort(sorted, N * N);
        // Takes 330 of the 2304 values, from index 0 to 2303; the unsigned checksum may wrap,
        // which is well defined.
        for (int i = 0; i < N * N; i += 7) checksum = checksum * 31 + (uint32_t)sorted[i];
    }
    report_and_exit("matrix", checksum);
}
