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
