#pragma once
// The card authorisation of a template download, as the window and the headless command run
// it: the card must be present and grant the template-download right, then the identity write
// step (message 1030) runs on the download's link with barcodeHash and nothing else.
#include "auth/cardinfo.h"
#include "jobs/jobrequests.h"

#include <string>

// The SHA-256 of a layout as 64 upper-case hexadecimal digits.
std::string BarcodeLayoutHash(const std::string& layout);

// Runs the authorisation for card (its state at this moment). False with the text to report:
// "需要卡片认证，请先插卡", "无操作权限." or "没有下载模板权限" followed by an empty line and
// the reason the write step gave.
bool AuthoriseTemplateWithCard(const CARD_INFO& card, S_SET_TERMINAL& request, std::string& error);
