// The link layer's suites (ble/tests/suites/) over the BlueZ back end and the
// stand-in: once with the characteristic's sockets (AcquireWrite and
// AcquireNotify), once with its methods (WriteValue and Value changes). The
// stand-in counts no discoveries and always opens a notification stream, so
// ConnectionFaultSuite is left out.
#include "link_suites.h"
#include "sorvane/testing/bluez_stand_in.h"

namespace sorvane {

INSTANTIATE_TEST_SUITE_P(Over, ConnectionSuite, ::testing::Values(bluez_air_kind(true), bluez_air_kind(false)),
                         air_name);
INSTANTIATE_TEST_SUITE_P(Over, RadioRunSuite, ::testing::Values(bluez_air_kind(true), bluez_air_kind(false)),
                         air_name);

}  // namespace sorvane
