// The designs of the high levels, made once per process: every converter of one (level,
// in_rate, out_rate) shares the stages design_quality_stages gives, read only. A design is a
// pure function of those three values, so a shared design is the same design, bit for bit, and
// a converter built from the cache writes the bytes one built from a fresh design does.
//
// Designing costs 2 to 3 ms a converter (a Bessel series per tap), as much as converting a
// one-second file; a batch of files or a player opening many graphs paid it every time.
//
// An FFT entry holds too, once a converter asks, the first stage's twiddles and spectra for
// each set of transforms (QualityFftFilter), charged like taps.
//
// The cache holds at most kQualityDesignCacheBytes of taps (and a small charge per entry, so
// that equal-rate entries without taps are bounded too); beyond it the designs used longest
// ago go first. A design handed out stays alive as long as its holder keeps it, whatever the
// cache drops. Thread-safe: converters may be built on many threads at once.
#pragma once

#include "convert/instruction_sets.h"
#include "convert/quality.h"
#include "convert/quality_design.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

using QualityStages = std::vector<QualityDesign>;
struct QualityFftFilter;
struct QualityFftKernels;

// Which designer an entry comes from: design_quality_stages, or design_fft_stages (empty
// where the FFT stage does not win), so the converter's choice between them is made once too.
enum class QualityStageKind { polyphase, fft };

// 16 MiB: the two stages of the largest design (2 x 4 MiB of double taps, kMaxExactRowTaps)
// twice over, or some sixty designs of the common pairs (44.1 -> 48 kHz: 245 KiB at high,
// 276 KiB at very high).
inline constexpr size_t kQualityDesignCacheBytes = size_t{16} << 20;
// What an entry costs beyond its taps: its records and the list's node.
inline constexpr size_t kQualityDesignEntryBytes = 512;

class QualityDesignCache {
public:
    explicit QualityDesignCache(size_t budget_bytes = kQualityDesignCacheBytes) : m_budget(budget_bytes) {}
    QualityDesignCache(const QualityDesignCache&) = delete;
    QualityDesignCache& operator=(const QualityDesignCache&) = delete;

    // The one cache of the process, which QualityResampler asks.
    static QualityDesignCache& process();

    // design_quality_stages(level, in_rate, out_rate) (or design_fft_stages for kind fft),
    // designed on the first call and shared afterwards. Throws std::bad_alloc like the design;
    // the cache is unchanged then.
    std::shared_ptr<const QualityStages> stages(tarvelo::Quality level, int32_t in_rate, int32_t out_rate,
                                                QualityStageKind kind = QualityStageKind::polyphase);

    // The FFT path's first stage of the pair as `set` transforms it, made from
    // stages(level, in_rate, out_rate, fft) on the first call and shared afterwards; null where
    // the pair does not take the path. Throws std::bad_alloc; the cache is unchanged then.
    std::shared_ptr<const QualityFftFilter> fft_filter(tarvelo::Quality level, int32_t in_rate, int32_t out_rate,
                                                       const QualityFftKernels& set);

    // What the cache holds now: bytes charged against the budget, and entries.
    size_t held_bytes() const;
    size_t entries() const;
    size_t budget_bytes() const { return m_budget; }
    // Drops every entry (the next converter of each pair designs again).
    void clear();

    // The bytes an entry of these stages is charged.
    static size_t charge(const QualityStages& stages);

private:
    struct Entry {
        tarvelo::Quality level;
        int32_t in_rate;
        int32_t out_rate;
        QualityStageKind kind;
        std::shared_ptr<const QualityStages> stages;
        size_t bytes;
        std::shared_ptr<const QualityFftFilter> filters[kInstructionSetCount] = {};  // kind fft, per set
    };

    // Under m_lock: drops the entries used longest ago until the budget holds, keeping the
    // newest even when it alone is larger.
    void trim();

    const size_t m_budget;          // bytes
    mutable std::mutex m_lock;
    std::list<Entry> m_entries;     // most recently used first
    size_t m_held = 0;              // bytes, the sum of the entries' charges
};
