// The packet device "zpip": host processes bound to a session exchange
// messages with its guest through eight guest ports.
#pragma once

namespace hk {

// Registers the driver "zpip" (kernel lock held); false when it cannot.
bool zpip_register();

}  // namespace hk
