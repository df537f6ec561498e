#pragma once

// "tdtool --usb-boot IMAGE [--library PATH] [--device NAME]... [--count N] [--wait SECONDS]
//  [--erase-mpu] [--card] [--card-wait SECONDS] [--pin-stdin]": flashes the boot or kernel
// image into USB boot devices with the page's station. Without --device it takes the devices
// the library lists and every boot device that arrives; each device is worked on once. The
// rights come from the authorisation card when --card is given (none otherwise). Status texts
// go to standard error; one JSON line per device and a summary line to standard output. Exit
// 0 when --count devices (default 1) succeeded and none failed; 1 otherwise (image or library
// refused, a device failed, --wait ran out, Ctrl-C); 2 on a usage error.
int RunUsbBootCommand(int argc, char** argv);
