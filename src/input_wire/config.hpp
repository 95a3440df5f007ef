// Reader of the configuration document into `NativeConfig`.
#pragma once

#include "blocking/plan.hpp"
#include "input_wire/container.hpp"

namespace tarnwick::input_wire {

using blocking::BlockingMode;

// A config returned by the reader has passed its range checks, so each enumeration byte in it has
// a text in the name functions below; they return null for larger values.
struct NativeConfig {
    bool timeout_present = false;
    // Zero when timeout_present is false, otherwise finite and greater than zero.
    double timeout = 0.0;
    bool max_memory_bytes_present = false;
    // Zero exactly when max_memory_bytes_present is false.
    uint64_t max_memory_bytes = 0;
    uint32_t passthrough = 0;
    uint8_t buffer_changes = 0;
    uint8_t fresh_entities = 0;
    uint8_t individual_grouping = 0;
    uint8_t unsupported_datatypes = 0;
    uint8_t disjunction_learning = 0;
    uint8_t force_quasi_order_classification = 0;
    uint8_t deterministic = 0;
    uint8_t existentials = 0;
    uint8_t backend = 0;
    BlockingMode blocking = BlockingMode::auto_;
};

// The text names the session echoes for each enumeration value.
const char* backend_name(uint8_t value);
const char* fresh_entities_name(uint8_t value);
const char* individual_grouping_name(uint8_t value);
const char* unsupported_datatypes_name(uint8_t value);
const char* blocking_mode_name(BlockingMode value);
const char* existential_strategy_name(uint8_t value);

// Takes over the bytes and reports wire errors converted to native errors.
lib::NativeResult<NativeConfig> read_config_document(std::vector<uint8_t>&& bytes, const InputLimits& limits);

}  // namespace tarnwick::input_wire
