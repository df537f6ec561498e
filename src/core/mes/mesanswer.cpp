/*
 * Checks MES answers without the network. AddMember appends text members, CheckMesAnswerFields
 * tests respCode and customerId of an already parsed answer, and VerifyMesAnswer checks the
 * signature of the raw text. MesRetObjEntries flattens retObj for getData callers. Each error text
 * names the failing step and is empty on success.
 */
#include "mes/mesanswer.h"

#include "mes/mesrsa.h"
#include "mes/signstr.h"

#include <cstring>

void AddMember(MesJson& object, const std::string& key, const std::string& value)
{
    // A text member as a C string: it ends at its first NUL, like the texts it comes from.
    object.push_back({std::string(key.c_str()), std::string(value.c_str())});
}

std::string MesRetObjEntries(const MesJson& answer)
{
    std::string entries;
    const MesJson* retObj = JsonMember(answer, "retObj");
    if (!retObj || !retObj->is_object())
        return entries;
    for (auto it = retObj->begin(); it != retObj->end(); ++it) {
        const std::string& name = it.key();
        if (!it.value().is_string() || name == "respCode" || name == "respMsg" || name == "sign")
            continue;
        // One leading 'F' is skipped by a pointer offset: retObj {"Fsn":"A1","respCode":"0"}
        // yields "sn=A1\0", with respCode left out. Non-string members are left out as well.
        entries += name.c_str() + (name.rfind('F', 0) == 0 ? 1 : 0);
        entries += '=';
        entries += it.value().get_ref<const std::string&>().c_str();
        entries += '\0';
    }
    return entries;
}

std::string CheckMesAnswerFields(const std::string& text, const std::optional<MesDocument>& answer,
                                 const std::string& customerId)
{
    if (!answer)
        return "Failed to cJSON_Parse(), data: " + text;
    const MesJson* respCode = JsonMember(answer->root, "respCode");
    if (!respCode || !respCode->is_number())
        return "Not get node: respCode";
    // respCode is read as a double, so 0 and 0.0 both pass. Any other number becomes an error that
    // carries respMsg when it is a non-empty string, and the raw answer otherwise.
    if (respCode->get<double>() != 0) {
        const std::string* respMsg = JsonNonEmptyString(answer->root, "respMsg");
        return "MES respone error, Factory: " + customerId +
               (respMsg ? ", errMsg: \n" + std::string(respMsg->c_str()) : ", data: \n" + text);
    }
    const std::string* answerCustomerId = JsonNonEmptyString(answer->root, "customerId");
    if (!answerCustomerId)
        return "Not get node: customerId";
    // Both sides are compared as C strings, so each counts only up to its first NUL.
    if (std::strcmp(answerCustomerId->c_str(), customerId.c_str()) != 0)
        return "CustomerID not equal";
    return {};
}

std::string VerifyMesAnswer(const std::string& rawAnswer, EVP_PKEY* publicKey)
{
    // The raw text is parsed here on its own, so this check needs only the answer text and the
    // key.
    std::optional<MesDocument> answer = ParseMesJson(rawAnswer);
    if (!answer)
        return "Failed to cJSON_Parse(), data: " + rawAnswer;
    const std::string* sign = JsonNonEmptyString(answer->root, "sign");
    if (!sign)
        return "Not get node: sign";
    std::string signString;
    if (!BuildSignString(*answer, signString))
        return "Failed to GetSignStr()";
    return MesVerify(publicKey, signString, sign->c_str());
}
