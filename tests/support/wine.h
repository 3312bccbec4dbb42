// Whether the tests run under wine, which runs Windows programs on Linux but leaves some of
// Windows out (see each skip for what). Always false on other systems.
#pragma once

namespace velmo::testing {

bool under_wine();

}  // namespace velmo::testing
