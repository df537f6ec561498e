#pragma once
// The pieces of an MES exchange that do not need the network: building text members, checking
// an answer's fields and signature, and reading the entries of a getData answer.
#include "mes/mesjson.h"

#include <openssl/evp.h>

#include <optional>
#include <string>

// Appends the text member key: value (each read as a C string, up to its first NUL).
void AddMember(MesJson& object, const std::string& key, const std::string& value);

// The checks of a parsed answer (nothing when text is not JSON) before its signature: respCode
// a number and 0, customerId a non-empty string equal to the request's. The error text, empty
// when the answer passes.
std::string CheckMesAnswerFields(const std::string& text, const std::optional<MesDocument>& answer,
                                 const std::string& customerId);

// Verifies the signature of a raw answer text with the factory's key: member "sign" present,
// the sign string of the other members verified. The error text, empty when it verifies.
std::string VerifyMesAnswer(const std::string& rawAnswer, EVP_PKEY* publicKey);

// The string members of a getData answer's retObj, except respCode, respMsg and sign, as
// NUL-terminated key=value texts in answer order (one leading "F" of a key removed).
std::string MesRetObjEntries(const MesJson& answer);
