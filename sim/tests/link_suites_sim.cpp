// The link layer's suites (ble/tests/suites/) over the simulated air.
#include "link_suites.h"
#include "sorvane/testing/sim_desk.h"

namespace sorvane {

INSTANTIATE_TEST_SUITE_P(Over, ConnectionSuite, ::testing::Values(sim_air_kind()), air_name);
INSTANTIATE_TEST_SUITE_P(Over, ConnectionFaultSuite, ::testing::Values(sim_air_kind()), air_name);
INSTANTIATE_TEST_SUITE_P(Over, RadioRunSuite, ::testing::Values(sim_air_kind()), air_name);

}  // namespace sorvane
