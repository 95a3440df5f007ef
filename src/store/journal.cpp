// The change journal of a core. Lineages come from one process-wide counter,
// so two journals share a lineage only when one was moved from the other.
#include <atomic>
#include <limits>

#include "store/state.hpp"

#include "common/allocation_failure.hpp"

namespace tarnwick::store {

namespace {
std::atomic<uint64_t> lineage_counter{1};
}  // namespace

uint64_t ChangeJournal::next_lineage() noexcept { return lineage_counter.fetch_add(1, std::memory_order_relaxed); }

void ChangeJournal::restart() noexcept {
    lineage_ = next_lineage();
    entries_.clear();
}

void ChangeJournal::note(JournalSubject subject, uint32_t id, size_t bound) noexcept {
    if (entries_.size() >= bound) {
        restart();
        // Released without a new allocation, as shrink_to_fit would make.
        std::vector<JournalEntry>().swap(entries_);
        return;
    }
    try {
        entries_.push_back(JournalEntry{id, subject});
    } catch (...) {
        restart();
    }
}

void ChangeJournal::note_rewind(size_t position, size_t bound) noexcept {
    if (position > entries_.size() || position > std::numeric_limits<uint32_t>::max()) {
        restart();
        return;
    }
    note(JournalSubject::rewind, static_cast<uint32_t>(position), bound);
}

namespace {
// Past this many entries a reader is better off reading the core whole.
size_t journal_bound(const TableauCore& core) {
    return 2 * (core.facts.rows.size() + core.nodes.nodes.size()) + 4096;
}
}  // namespace

NativeStatus reserve_journal_entry(TableauCore& core) {
    try {
        core.journal.reserve_one();
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::allocation_failed_error("change journal"));
    }
    return {};
}

void continue_journal(TableauCore& restored, ChangeJournal&& live, const JournalMark& since) noexcept {
    if (live.lineage() != since.lineage || since.position > live.size()) {
        restored.journal.restart();
        return;
    }
    live.note_rewind(static_cast<size_t>(since.position), journal_bound(restored));
    restored.journal = std::move(live);
}

void note_node_changed(TableauCore& core, uint32_t slot) noexcept {
    core.journal.note(JournalSubject::node, slot, journal_bound(core));
}

void note_row_changed(TableauCore& core, uint32_t row_id) noexcept {
    core.journal.note(JournalSubject::row, row_id, journal_bound(core));
}

}  // namespace tarnwick::store
