#pragma once
#include "mes/mesjson.h"

#include <cstddef>
#include <string>

// The text that an MES signature covers is built from a JSON object's members: keys sorted by
// byte order, "key=value" joined with "&", nested objects and arrays flattened in place.

// Longest sign string that is signed or verified; a longer text is cut to this many bytes.
constexpr size_t kMesSignStrLimit = 2047;
// Most items that one object or array may hold.
constexpr size_t kMesSignStrMaxItems = 600;

// Appends the sign string of the members of an object or the elements of an array to out.
//  - members named exactly "sign" are left out (at every level);
//  - members are ordered by unsigned byte comparison of their keys; array elements keep
//    their order;
//  - a member gives "key=" (with a leading "&" unless it is the first output of its level),
//    then its value: a number as its integer value ("%d", saturated to the int range), a
//    string as its raw text, an object or array with members as its own sign string;
//    anything else adds nothing.
// Returns false (out then holds a partial text) when a level holds more than
// kMesSignStrMaxItems items.
bool GetSignStr(const MesJson& parent, std::string& out);

// The sign string of a received object as it is verified: GetSignStr cut to kMesSignStrLimit
// bytes. False when GetSignStr fails or the text named a member twice in one object.
bool BuildSignString(const MesDocument& document, std::string& out);
// The same for an object built here (it cannot hold a key twice).
bool BuildSignString(const MesJson& object, std::string& out);
