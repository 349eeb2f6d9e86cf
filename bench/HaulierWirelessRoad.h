// haulier_bench's roads to a camera, as the program takes them: the camera SDK (linked into the
// bench as the program loads it) through the device host, which has the simulated camera's USB
// module serve a card, or Skyhook speak PTP/IP to a camera's door on 127.0.0.1. Kept apart from
// the engine's headers, which name the SDK's handle types in their own way: handles cross as
// void*.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hlbench {

// Points the device host (started on the first call) at a runtime folder under `runtime`, with
// the simulated USB camera (vendor extension, direct transfer Ex2, its block size the camera's
// 32 KiB) on `usbCard` (none when empty: the host serves network cameras only), and starts the
// SDK; an empty answer when it started, else what failed.
std::string StartWirelessRoad(const std::string& runtime, const std::string& usbCard);
// The USB camera's device, and its selection set through its control socket.
uint32_t UsbDevice();
void SelectOnUsbCamera(const std::vector<uint32_t>& handles);
// A line for the USB camera's control socket (an event it raises, a fault).
void ControlUsbCamera(const std::string& line);
void FinishWirelessRoad();
// Skyhook loaded for the door at that port: the host's new device, 0 when none came. With a
// model, the device database names the camera so (the hub takes a camera by its name).
uint32_t LoadSkyhook(int port, const char* model = nullptr);
void UnloadDevice(uint32_t device);
// The SDK's source opened on that device; null when it does not open.
void* OpenSource(uint32_t device);
void CloseSource(void* source);
// The SDK's pass-through entry point, which the program binds by name.
void* SdkPassThrough();

} // namespace hlbench
