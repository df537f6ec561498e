#pragma once
#include <cstddef>
#include <string>

struct cJSON;

// The text that an MES signature covers is built from a JSON object's members: keys sorted by
// byte order, "key=value" joined with "&", nested objects and arrays flattened in place.

// Longest sign string that is signed or verified; a longer text is cut to this many bytes.
constexpr size_t kMesSignStrLimit = 2047;
// Most items that one object or array may hold.
constexpr size_t kMesSignStrMaxItems = 600;

// Appends the sign string of the members of an object or the elements of an array to out.
//  - members named exactly "sign" are left out (at every level);
//  - members are ordered by unsigned byte comparison of their keys; array elements keep
//    their order and follow any keyed members;
//  - a member gives "key=" (with a leading "&" unless it is the first output of its level),
//    then its value: a number as its integer value ("%d"), a string as its raw text, an
//    object or array with members as its own sign string; anything else adds nothing.
// Returns false (out then holds a partial text) when a key occurs twice at one level or a
// level holds more than kMesSignStrMaxItems items.
bool GetSignStr(const cJSON* parent, std::string& out);

// The sign string of an object as it is signed and verified: GetSignStr cut to
// kMesSignStrLimit bytes. False when GetSignStr fails.
bool BuildSignString(const cJSON* object, std::string& out);
