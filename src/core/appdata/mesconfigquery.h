#pragma once
// The database mode of the read-configuration page: a terminal's configuration fetched from
// the MES by serial number instead of read from the terminal, shown as the same entries and
// optionally printed as a label.
#include "appdata/configentries.h"
#include "appdata/portrowscontroller.h"

#include <string>

class CMesCheck;

struct MES_CONFIG_QUERY {
    int answer = 6;             // 1 when everything succeeded, else 6
    std::string errorText;      // for an error box: the label printer is missing, or the MES error
    std::string statusText;     // for the status line: "下载成功", "接收数据格式错误", "打标签失败"
    std::string block;          // the configuration block as the MES gave it
    CONFIG_ENTRIES entries;     // what the details list shows
};

// With printLabel the label printer is probed first (kind 0) and the block printed (kind 1)
// once it has been shown. An empty serial number does nothing (answer 6, no texts).
MES_CONFIG_QUERY QueryConfigFromMes(CMesCheck& mes, const std::string& serialNumber,
                                    bool printLabel, PortRowsHost& host);
