// One callable out of several lambdas, for std::visit: each alternative of
// the variant picks its lambda by overload resolution, so a visit that leaves
// an alternative out does not compile.
#pragma once

namespace tarnwick::common {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tarnwick::common
