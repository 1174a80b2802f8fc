/*
 * Sorts a copy of the samples, so the caller's list keeps its order, and gives all zeros for an
 * empty list.
 */
#pragma once

// Summaries of a bench's timed samples.

#include <QList>

#include <algorithm>

struct Stats {
    double median = 0, min = 0, max = 0;
};

inline Stats stats(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.isEmpty())
        return {};
    const qsizetype n = samples.size();
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    const double median = n % 2 ? samples.at(n / 2) : (samples.at(n / 2 - 1) + samples.at(n / 2)) / 2;
    return {median, samples.first(), samples.last()};
}
