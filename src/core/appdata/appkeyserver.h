#pragma once
// The online server of the application-key exchanges: a terminal's key request ("0005") or key
// confirmation ("0007") goes to the second-generation authorisation server as extra XML of an
// authenticated request (auth/onlinev2.h), and the server's answer comes back in its place. The
// row jobs, the single-terminal exchange, the window and the headless command all use it.
#include "auth/authcard.h"
#include "auth/authowner.h"

#include <string>

// 1 when the server granted the request: body becomes the content of the server's RESPONSE.
// 0 otherwise, with error for an error box; when the server itself refused, body becomes its
// answer too, so that the row can show RESP_CODE and the server's message. Without a card in
// use the request fails with "未识别到IC权限卡" before anything is sent. Takes the card lock.
int AppKeyServerRequest(AuthCard& card, AuthOwner& owner, std::string& body, const std::string& operation,
                        std::string& error);
