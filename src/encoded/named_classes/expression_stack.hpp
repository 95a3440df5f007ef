// The explicit stack the class and data-range normalisers walk nested
// expressions on, so that no recursion goes as deep as the input nests: one
// frame per expression still open, and the result of the last one finished,
// waiting to be handed to the frame below it.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/small_vector.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes {

template <class Frame, class Result>
struct ExpressionStack {
    // Most expressions are shallow, and every root walks a stack of its own:
    // the first frames live inside the walker, so a shallow walk costs no
    // heap block to take and none to give back.
    static constexpr uint32_t kInlineFrameBytes = 1024;
    static constexpr uint32_t kInlineFrames =
        sizeof(Frame) >= kInlineFrameBytes / 2 ? 2 : static_cast<uint32_t>(kInlineFrameBytes / sizeof(Frame));
    common::SmallVector<Frame, kInlineFrames> frames;
    Result result{};
    bool have_result = false;

    void reset() {
        frames.clear();
        have_result = false;
    }

    void finish(Result value) {
        result = std::move(value);
        have_result = true;
    }

    EncodedStatus push(Frame&& frame, std::string_view failure) {
        TW_TRY_STATUS(lib::reserve_one_more(frames, failure));
        frames.push_back(std::move(frame));
        return {};
    }

    // Alternates `advance` (the top frame's next step) with `deliver` (a
    // finished result handed to the frame below) until the bottom expression
    // is done.
    template <class Advance, class Deliver>
    EncodedResult<Result> run(Advance&& advance, Deliver&& deliver) {
        while (true) {
            if (have_result) {
                if (frames.empty()) return result;
                have_result = false;
                TW_TRY_STATUS(deliver());
                continue;
            }
            TW_TRY_STATUS(advance());
        }
    }
};

}  // namespace tarnwick::encoded::named_classes
