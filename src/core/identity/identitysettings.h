#pragma once
// The identity page's keys in the settings file: the boxes of section SetSN, the chosen model,
// the barcode solution and payment URL, and the automatic Bluetooth MAC and IMEI counters with
// their limits (SetSN/EndBluetoothMac, Limits/EndImei, SaveData).
#include "identity/identityform.h"

#include <string>

// What the page keeps besides the form's boxes.
struct IDENTITY_PAGE_SETTINGS {
    std::string posType = "TRM5000";    // SetSN/PosType
    std::string barcodeSolution;        // text of the chosen solution
};

// Reads the SetSN keys; the form's current states are the defaults.
void LoadIdentitySettings(IDENTITY_FORM& form, IDENTITY_PAGE_SETTINGS& page, const std::string& file = "");
// Writes them back (SetPOSType too).
void SaveIdentitySettings(const IDENTITY_FORM& form, const IDENTITY_PAGE_SETTINGS& page,
                          const std::string& file = "");

// A counter step: the next value ("" on failure) and, on failure, the message to show.
struct COUNTER_STEP {
    std::string next;
    std::string message;
};

// The Bluetooth MAC after current, limited by SetSN/EndBluetoothMac; the result (empty on
// failure) is stored as SaveData/BluetoothMac.
COUNTER_STEP AdvanceBluetoothMac(const std::string& current, const std::string& file = "");

// The IMEI limit of Limits/EndImei: "" when absent or invalid; invalidMessage is set when a
// value is present but not a valid IMEI.
std::string ImeiLimit(std::string& invalidMessage, const std::string& file = "");
// The IMEI after current within limit; stored as SaveData/Imei.
COUNTER_STEP AdvanceImei(const std::string& current, const std::string& limit, const std::string& file = "");

// The stored next values (SaveData/BluetoothMac and SaveData/IMEI).
std::string SavedBluetoothMac(const std::string& file = "");
std::string SavedImei(const std::string& file = "");
