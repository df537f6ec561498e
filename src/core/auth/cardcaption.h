#pragma once
// Texts the window shows for the card: the part of the window caption after the base caption
// and the card-information group caption.
#include "auth/authcard.h"

#include <string>

// "卡片信息: 卡号【…】" with the factory name and acquirer number when known; after a
// second-generation answer its CARD element is used, which may add material, order and
// remaining/total. Empty-card state gives "卡片信息: 卡号【】".
std::string CardWindowCaption(const AuthCard& card);

// "卡片信息:" + typeText (+ "上电失败" when power-on failed in the last poll).
std::string CardGroupCaption(const AuthCard& card);
