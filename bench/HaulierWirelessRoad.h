// haulier_bench's road to a wireless camera, as the program takes it: the camera SDK (linked
// into the bench as the program loads it) through the device host, which has Skyhook speak
// PTP/IP to a camera's door on 127.0.0.1. Kept apart from the engine's headers, which name the
// SDK's handle types in their own way: handles cross as void*.
#pragma once

#include <cstdint>
#include <string>

namespace hlbench {

// Points the device host (started on the first call) at a runtime folder under `runtime` and
// starts the SDK; an empty answer when it started, else what failed.
std::string StartWirelessRoad(const std::string& runtime);
void FinishWirelessRoad();
// Skyhook loaded for the door at that port: the host's device, 0 when none came.
uint32_t LoadSkyhook(int port);
void UnloadDevice(uint32_t device);
// The SDK's source opened on the one camera the host holds; null when it does not open.
void* OpenFirstSource();
void CloseSource(void* source);
// The SDK's pass-through entry point, which the program binds by name.
void* SdkPassThrough();

} // namespace hlbench
