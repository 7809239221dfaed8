#include "convert/quality_design_cache.h"

#include "convert/quality_fft_mode.h"

#include <utility>

QualityDesignCache& QualityDesignCache::process() {
    static QualityDesignCache cache;
    return cache;
}

size_t QualityDesignCache::charge(const QualityStages& stages) {
    size_t bytes = kQualityDesignEntryBytes;
    for (const QualityDesign& design : stages) bytes += design.rows.size() * sizeof(double);
    return bytes;
}

std::shared_ptr<const QualityStages> QualityDesignCache::stages(tarvelo::Quality level, int32_t in_rate,
                                                                 int32_t out_rate, QualityStageKind kind) {
    auto matches = [&](const Entry& entry) {
        return entry.level == level && entry.in_rate == in_rate && entry.out_rate == out_rate && entry.kind == kind;
    };
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (matches(*it)) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return it->stages;
            }
    }
    // Designed outside the lock, so that converters of other pairs are not held up for
    // milliseconds; two threads designing the same pair at once make equal designs, and the
    // first one stored is the one shared.
    auto designed = std::make_shared<const QualityStages>(kind == QualityStageKind::fft
                                                              ? design_fft_stages(level, in_rate, out_rate)
                                                              : design_quality_stages(level, in_rate, out_rate));
    const size_t bytes = charge(*designed);
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (matches(*it)) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            return it->stages;
        }
    m_entries.push_front(Entry{level, in_rate, out_rate, kind, designed, bytes});
    m_held += bytes;
    trim();
    return designed;
}

std::shared_ptr<const QualityFftFilter> QualityDesignCache::fft_filter(tarvelo::Quality level, int32_t in_rate,
                                                                       int32_t out_rate, const QualityFftKernels& set) {
    const std::shared_ptr<const QualityStages> held = stages(level, in_rate, out_rate, QualityStageKind::fft);
    if (held->empty()) return nullptr;
    const size_t slot = static_cast<size_t>(set.isa);
    // The entry of these very stages: one dropped and designed again holds other pointers.
    auto find = [&]() -> Entry* {
        for (Entry& entry : m_entries)
            if (entry.stages == held) return &entry;
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (Entry* entry = find(); entry && entry->filters[slot]) return entry->filters[slot];
    }
    // Made outside the lock like a design; the first stored is the one shared.
    auto made = std::make_shared<const QualityFftFilter>(held->front(), set);
    std::lock_guard<std::mutex> hold(m_lock);
    Entry* entry = find();
    if (!entry) return made;  // dropped meanwhile: this converter keeps its own
    if (entry->filters[slot]) return entry->filters[slot];
    entry->filters[slot] = made;
    entry->bytes += made->bytes();
    m_held += made->bytes();
    trim();
    return made;
}

void QualityDesignCache::trim() {
    while (m_held > m_budget && m_entries.size() > 1) {
        m_held -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

size_t QualityDesignCache::held_bytes() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held;
}

size_t QualityDesignCache::entries() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries.size();
}

void QualityDesignCache::clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.clear();
    m_held = 0;
}
