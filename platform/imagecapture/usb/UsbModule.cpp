// The USB PTP module ("PTPCamera.app"): still-image cameras found by libusb, opened with their
// PTP session, answered through the shared PTP module core.
#include "imagecapture/usb/UsbTransport.h"

#include <map>
#include <memory>

using namespace vardo::imagecapture;

namespace {

libusb_context* gContext = nullptr;
// Zero means no callback was registered; shutdown tests for it.
libusb_hotplug_callback_handle gHotplug = 0;
std::map<UInt32, libusb_device*> gDevices;  // by location, referenced
// Owns the open devices. The same pointer sits in the record's privateData, so an entry must leave
// this map when its device is deleted.
std::map<UInt32, PtpDevice*> gOpen;

// If libusb can't give the port path, n is negative and the location is built from the bus number
// alone.
UInt32 LocationOf(libusb_device* device)
{
    UInt8 ports[8];
    int n = libusb_get_port_numbers(device, ports, sizeof ports);
    return UsbLocationID(libusb_get_bus_number(device), ports, n < 0 ? 0 : n);
}

// Devices without a PTP interface, and locations already known, are ignored. The reference keeps
// the device valid after the callback returns or the device list is freed. The map entry is made
// before the attach notice, so OpenUSB can already find the location.
void Arrived(libusb_device* device)
{
    UsbPtpInterface pipes;
    if (!FindPtpInterface(device, &pipes))
        return;
    UInt32 location = LocationOf(device);
    if (gDevices.count(location))
        return;
    gDevices[location] = libusb_ref_device(device);
    ICDDeviceAttached(location);
}

void Left(libusb_device* device)
{
    UInt32 location = LocationOf(device);
    auto it = gDevices.find(location);
    if (it == gDevices.end())
        return;
    // An open device is only marked lost, not deleted, because its record still points to it;
    // CloseDevice frees it later.
    if (auto open = gOpen.find(location); open != gOpen.end())
        open->second->SetLost();
    libusb_unref_device(it->second);
    gDevices.erase(it);
    ICDDeviceDetached(location);
}

int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void*)
{
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        Arrived(device);
    else
        Left(device);
    // Zero keeps the callback registered; libusb removes one that returns 1.
    return 0;
}

OSErr OpenUSB(UInt32 location, ICDObjectInfo* record)
{
    auto it = gDevices.find(location);
    if (it == gDevices.end())
        return -50;
    UsbPtpInterface pipes;
    if (!FindPtpInterface(it->second, &pipes))
        return -50;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(it->second, &handle) != 0)
        return kICACommunicationErr;
    // The result is ignored because some platforms don't support this; the claim below decides
    // whether the interface can be used.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, pipes.interface) != 0) {
        // No transport holds the handle yet, so this path has to close it itself.
        libusb_close(handle);
        return kICACommunicationErr;
    }
    auto device = std::make_unique<PtpDevice>(std::make_unique<UsbTransport>(handle, pipes));
    OSErr err = device->Open(record, "PTP Camera");
    // The unique_ptr still owns the device here, so a failed Open destroys it and leaves the
    // record's two fields and gOpen untouched.
    if (err != 0)
        return err;
    // CloseDevice uses this ID as the key into gOpen, so it has to be the location.
    record->uniqueID = location;
    record->privateData = device.get();
    gOpen[location] = device.release();
    return 0;
}

PtpDevice* DeviceOf(const ICDObjectInfo* record)
{
    return record ? static_cast<PtpDevice*>(record->privateData) : nullptr;
}

// The device is removed and deleted even if Close reports an error, which is still returned.
// Clearing privateData makes a second close return -50 instead of touching freed memory.
OSErr CloseDevice(ICDObjectInfo* record)
{
    PtpDevice* device = DeviceOf(record);
    if (!device)
        return -50;
    OSErr err = device->Close();
    gOpen.erase(UInt32(record->uniqueID));
    delete device;
    record->privateData = nullptr;
    return err;
}

OSErr Periodic(ICDObjectInfo* record)
{
    // A zero timeout handles the events already pending, hotplug ones included, without waiting
    // for more.
    timeval zero {};
    libusb_handle_events_timeout_completed(gContext, &zero, nullptr);
    PtpDevice* device = DeviceOf(record);
    (void)device;
    return 0;
}

OSErr SendMessage(const ICDObjectInfo* record, ICAObjectSendMessagePB* pb, ICDCompletion completion)
{
    PtpDevice* device = DeviceOf(record);
    if (!device || !pb)
        return -50;
    OSErr err = device->SendMessage(pb);
    // The completion runs before this function returns, and only on success; a failure is reported
    // by the return value alone.
    if (err == 0 && completion)
        completion(pb);
    return err;
}

// A client went (ended or died): what it left under way in the camera ends.
OSErr ClientGone(const ICDObjectInfo* record, UInt32 client)
{
    PtpDevice* device = DeviceOf(record);
    return device ? device->ClientGone(client) : -50;
}

OSErr GetObjectInfo(const ICDObjectInfo*, UInt32, ICDObjectInfo*)
{
    return kICAIndexOutOfRangeErr;
}

} // namespace

// The callbacks are installed before libusb starts, because enumeration during registration
// already reports the cameras present through Arrived. If libusb_init fails, ICD_main still runs,
// with no devices known.
extern "C" __attribute__((visibility("default"))) int ICDModuleMain(int argc, const char* argv[])
{
    gICDCallbackFunctions.f_ICD_OpenUSBDevice = &OpenUSB;
    gICDCallbackFunctions.f_ICD_CloseDevice = &CloseDevice;
    gICDCallbackFunctions.f_ICD_PeriodicTask = &Periodic;
    gICDCallbackFunctions.f_ICD_GetObjectInfo = &GetObjectInfo;
    gICDCallbackFunctions.f_ICD_SendMessage = &SendMessage;
    gICDCallbackFunctions.f_ICD_ClientGone = &ClientGone;
    if (libusb_init(&gContext) == 0) {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            libusb_hotplug_register_callback(gContext,
                libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &Hotplug, nullptr, &gHotplug);
        } else {
            libusb_device** list = nullptr;
            ssize_t n = libusb_get_device_list(gContext, &list);
            for (ssize_t i = 0; i < n; ++i)
                Arrived(list[i]);
            // The 1 drops the list's own reference to each device; those kept in gDevices survive
            // through the reference Arrived took.
            if (list)
                libusb_free_device_list(list, 1);
        }
    }
    int rc = ICD_main(argc, argv);
    // Devices still open go first, then the device references, and the context last, since libusb
    // objects must not outlive it.
    for (auto& [location, device] : gOpen)
        delete device;
    gOpen.clear();
    for (auto& [location, device] : gDevices)
        libusb_unref_device(device);
    gDevices.clear();
    if (gContext) {
        if (gHotplug)
            libusb_hotplug_deregister_callback(gContext, gHotplug);
        libusb_exit(gContext);
    }
    return rc;
}
