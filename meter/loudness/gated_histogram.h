// SPDX-License-Identifier: Apache-2.0
// Gated loudness over any number of blocks in bounded memory: the blocks' mean squares
// kept by loudness in bins of 0.01 LU from -70 to +10 LUFS (louder blocks share the top
// bin), each bin with its count and the exact sum of its blocks' energy, in Fenwick
// trees, so that adding, removing and gating each cost a few dozen steps. Only the place
// of the relative gate is rounded, to a bin.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly::meter::loudness {

inline constexpr double kAbsoluteGateLufs = -70.0;

// Loudness of a weighted mean square: -0.691 + 10 log10(energy); -inf for 0.
double LufsOf(double energy);
double EnergyOf(double lufs);

class GatedHistogram {
public:
    GatedHistogram();
    // Blocks at or below the absolute gate are not kept (Add and Remove ignore them).
    void Add(double energy) { Change(energy, +1); }
    void Remove(double energy) { Change(energy, -1); }
    void Clear();
    uint64_t Count() const { return count_; }

    // Integrated loudness: the mean of the blocks above the gate that lies `relativeLu`
    // below the mean of all kept blocks (-10 for programme loudness). nullopt: no block.
    std::optional<double> Gated(double relativeLu) const;
    // Loudness range: the spread between the 10th and 95th percentiles of the blocks
    // above the gate `relativeLu` (-20) below their mean. 0 with fewer than two blocks.
    double Range(double relativeLu) const;

private:
    void Change(double energy, int sign);
    // Sums over bins [0, bin).
    int64_t CountBelow(int bin) const;
    double EnergyBelow(int bin) const;
    // The bin holding the block of rank k (0-based) in loudness order.
    int BinOfRank(int64_t k) const;
    int GateBin(double relativeLu) const;

    std::vector<int64_t> counts_; // Fenwick trees, 1-based
    std::vector<double> energies_;
    uint64_t count_ = 0;
    double energy_ = 0;
};

} // namespace tessaly::meter::loudness
