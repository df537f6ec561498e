#include "mes/mescheck.h"

#include "common/settings.h"
#include "common/toolhome.h"
#include "mes/meshttpclient.h"
#include "mes/signstr.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr uint32_t kAnswerCapacity = 0x40000;
constexpr long kTokenConnectTimeoutSec = 2;
constexpr long kTokenTotalTimeoutSec = 2;
constexpr long kDataConnectTimeoutSec = 10;
constexpr long kDataTotalTimeoutSec = 5;
constexpr size_t kFactoryLimit = 49;
constexpr size_t kAddressLimit = 19;
constexpr size_t kPortLimit = 19;
constexpr size_t kInitErrorLimit = 2047;
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr const char* kDefaultPort = "8001";
constexpr const char* kJsonContentType = "Content-Type: application/json";

std::string ReadMesSetting(const char* key, const char* def, size_t limit,
                           const std::string& file)
{
    std::string value = ReadSettingText("MES", key, def, file);
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

// The settings file's directory, "." for a bare file name.
std::string SettingsDirectory(const std::string& settingsFile)
{
    const size_t slash = settingsFile.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return settingsFile.substr(0, slash);
}

std::string BesideSettings(const std::string& directory, const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    return directory + "/" + path;
}

// A one-element payload from an object built member by member.
MesSyscInfo Payload(const std::string& dataType, const cJSON* object)
{
    MesSyscInfo payload;
    payload.dataType = dataType;
    payload.data.push_back(PrintJsonCompact(object));
    return payload;
}

void AddEntryMembers(cJSON* object, const char* block, size_t length)
{
    size_t offset = 0;
    while (offset < length) {
        const char* entry = block + offset;
        const size_t entryLength = strnlen(entry, length - offset);
        offset += entryLength + 1;
        const void* equals = std::memchr(entry, '=', entryLength);
        if (!equals)
            continue;
        const size_t keyLength = static_cast<const char*>(equals) - entry;
        const std::string key = "F" + std::string(entry, keyLength);
        const std::string value(entry + keyLength + 1, entryLength - keyLength - 1);
        cJSON_AddItemToObject(object, key.c_str(), cJSON_CreateString(value.c_str()));
    }
}

bool IsAnswerControlKey(const char* key)
{
    return std::strcmp(key, "respCode") == 0 || std::strcmp(key, "respMsg") == 0 ||
           std::strcmp(key, "sign") == 0;
}

void AppendRetObjEntries(const cJSON* answer, std::string& entries)
{
    const cJSON* retObj = cJSON_GetObjectItem(answer, "retObj");
    if (!cJSON_IsObject(retObj))
        return;
    for (const cJSON* item = retObj->child; item; item = item->next) {
        if (!item->string || !cJSON_IsString(item) || IsAnswerControlKey(item->string))
            continue;
        const char* key = item->string[0] == 'F' ? item->string + 1 : item->string;
        entries += key;
        entries += '=';
        entries += item->valuestring ? item->valuestring : "";
        entries += '\0';
    }
}

} // namespace

CMesCheck::CMesCheck() : m_initError("Not call InitData()") {}

CMesCheck::~CMesCheck() = default;

void CMesCheck::SetPosSn(std::string_view posSn)
{
    m_posSn.assign(posSn);
}

std::string CMesCheck::InitData(const std::string& settingsFile)
{
    const std::string file = settingsFile.empty() ? SettingsFilePath() : settingsFile;
    std::string error;
    m_factory = ReadMesSetting("Factory", "", kFactoryLimit, file);
    const std::string address = ReadMesSetting("Address", kDefaultAddress, kAddressLimit, file);
    const std::string port = ReadMesSetting("Port", kDefaultPort, kPortLimit, file);
    if (m_factory.empty())
        error = "Not config Factory in MES";
    else if (address.empty() || port.empty())
        error = "Not config Address[" + address + "] or port[" + port + "] in MES";
    else {
        m_baseUrl = "http://" + address + ":" + port + "/platform/mes/";
        error = LoadKeys(file);
    }
    if (error.size() > kInitErrorLimit)
        error.resize(kInitErrorLimit);
    m_initError = error;
    return m_initError;
}

std::string CMesCheck::LoadKeys(const std::string& settingsFile)
{
    const std::string directory = SettingsDirectory(settingsFile);
    const std::string publicPath =
        directory + "/rsa_public/rsa_public_" + m_factory + ".pkcs8";
    if (std::string error = LoadMesPublicKey(publicPath, m_pRsaPublic); !error.empty())
        return error;
    // The signing key follows the settings like the verification key: a changed Factory or
    // PrivateKeyFile takes effect at the next InitData.
    const std::string privateSetting = ReadSettingText(
        "MES", "PrivateKeyFile", "rsa_private/rsa_private_" + m_factory + ".pem", settingsFile);
    return LoadMesPrivateKey(BesideSettings(directory, privateSetting), m_pRsaPrivate);
}

std::string CMesCheck::DataCheck(const std::map<std::string, std::string>& values,
                                 std::string& mesOrderId)
{
    mesOrderId.clear();
    if (!m_initError.empty())
        return m_initError;
    if (auto sn = values.find("sn"); sn != values.end() && sn->second.empty())
        return "Failed to DataCheck(), errCause: NULL param " + sn->first;
    CJsonPtr data(cJSON_CreateObject());
    for (const auto& [key, value] : values)
        cJSON_AddItemToObject(data.get(), key.c_str(), cJSON_CreateString(value.c_str()));

    CJsonPtr answer;
    if (std::string error = Exchange(Payload("snDown", data.get()), "checkData", answer);
        !error.empty())
        return error;
    const char* orderId = JsonNonEmptyString(answer.get(), "mesOrderId");
    if (!orderId)
        return "Not get node: MesOrderId";
    mesOrderId = orderId;
    return {};
}

std::string CMesCheck::PosData(const char* block, size_t length, const std::string& dataType)
{
    if (!m_initError.empty())
        return m_initError;
    CJsonPtr data(cJSON_CreateObject());
    if (dataType == "snDown")
        cJSON_AddItemToObject(data.get(), "posSn", cJSON_CreateString(m_posSn.c_str()));
    if (block)
        AddEntryMembers(data.get(), block, length);
    CJsonPtr answer;
    return Exchange(Payload(dataType, data.get()), "posData", answer);
}

std::string CMesCheck::GetData(const std::string& sn, std::string& entries)
{
    entries.clear();
    if (!m_initError.empty())
        return m_initError;
    CJsonPtr data(cJSON_CreateObject());
    cJSON_AddItemToObject(data.get(), "sn", cJSON_CreateString(sn.c_str()));
    CJsonPtr answer;
    if (std::string error = Exchange(Payload("", data.get()), "getData", answer); !error.empty())
        return error;
    AppendRetObjEntries(answer.get(), entries);
    return {};
}

std::string CMesCheck::UploadPCBA(const std::string& processNo, const std::string& testItems)
{
    if (!m_initError.empty())
        return m_initError;
    if (processNo.empty())
        return "ProcessNo is empty.";
    CJsonPtr data(cJSON_CreateObject());
    cJSON_AddItemToObject(data.get(), "processNo", cJSON_CreateString(processNo.c_str()));
    cJSON_AddItemToObject(data.get(), "testItems", cJSON_CreateString(testItems.c_str()));
    CJsonPtr answer;
    return Exchange(Payload("", data.get()), "uploadPCBA", answer);
}

std::string CMesCheck::Exchange(const MesSyscInfo& payload, const char* path, CJsonPtr& answer)
{
    MesHttpClient client;
    CJsonPtr request;
    if (std::string error = BuildRequest(client, payload, request); !error.empty())
        return error;
    return SignSendAndGetData(client, path, request.get(), answer);
}

std::string CMesCheck::GetToken(MesHttpClient& client, std::string& token)
{
    token.clear();
    CJsonPtr request(cJSON_CreateObject());
    cJSON_AddItemToObject(request.get(), "customerId", cJSON_CreateString(m_factory.c_str()));
    CJsonPtr answer;
    if (std::string error = SignSendAndGetData(client, "getToken", request.get(), answer);
        !error.empty())
        return "Failed to SignSendAndGetData(getToken)\n" + error;
    const char* text = JsonNonEmptyString(answer.get(), "token");
    if (!text)
        return "Not get node : token";
    token = text;
    return {};
}

std::string CMesCheck::BuildRequest(MesHttpClient& client, const MesSyscInfo& payload,
                                    CJsonPtr& request)
{
    request.reset();
    if (std::string error = client.Open(kAnswerCapacity, m_baseUrl, kTokenConnectTimeoutSec,
                                        kTokenTotalTimeoutSec, true);
        !error.empty())
        return error;
    std::string token;
    if (std::string error = GetToken(client, token); !error.empty())
        return "Failed to GetToken()\n" + error;
    client.SetTimeouts(kDataConnectTimeoutSec, kDataTotalTimeoutSec);

    CJsonPtr object(cJSON_CreateObject());
    cJSON_AddItemToObject(object.get(), "customerId", cJSON_CreateString(m_factory.c_str()));
    cJSON_AddItemToObject(object.get(), "token", cJSON_CreateString(token.c_str()));
    if (!payload.dataType.empty())
        cJSON_AddItemToObject(object.get(), "dataType",
                              cJSON_CreateString(payload.dataType.c_str()));
    cJSON* data = cJSON_AddArrayToObject(object.get(), "data");
    for (const std::string& text : payload.data) {
        cJSON* item = cJSON_ParseWithLength(text.data(), text.size());
        if (!item)
            return "Failed to cJSON_Parse(), data: " + text;
        cJSON_AddItemToArray(data, item);
    }
    request = std::move(object);
    return {};
}

std::string CMesCheck::SignSendAndGetData(MesHttpClient& client, const char* path,
                                          cJSON* request, CJsonPtr& answer)
{
    answer.reset();
    std::string error = SignData(request);
    const char* customerId = JsonNonEmptyString(request, "customerId");
    if (!error.empty()) {
        error = "Failed to SignData()\n" + error;
    } else if (!customerId) {
        error = "Not get node: customerId";
    } else if (client.Post(path, kJsonContentType, PrintJsonCompact(request), error)) {
        CJsonPtr parsed(cJSON_Parse(client.Answer()));
        error = CheckAnswer(client.Answer(), parsed.get(), customerId);
        if (error.empty())
            answer = std::move(parsed);
    }
    if (!error.empty())
        return "Req URL [" + client.BaseUrl() + path + "]\n\n" + error;
    return {};
}

std::string CMesCheck::CheckAnswer(const char* text, const cJSON* answer,
                                   const char* customerId)
{
    if (!answer)
        return std::string("Failed to cJSON_Parse(), data: ") + text;
    const cJSON* respCode = cJSON_GetObjectItem(answer, "respCode");
    if (!cJSON_IsNumber(respCode))
        return "Not get node: respCode";
    if (respCode->valuedouble != 0) {
        const char* respMsg = JsonNonEmptyString(answer, "respMsg");
        return std::string("MES respone error, Factory: ") + customerId +
               (respMsg ? std::string(", errMsg: \n") + respMsg
                        : std::string(", data: \n") + text);
    }
    const char* answerCustomerId = JsonNonEmptyString(answer, "customerId");
    if (!answerCustomerId)
        return "Not get node: customerId";
    if (std::strcmp(answerCustomerId, customerId) != 0)
        return "CustomerID not equal";
    if (std::string error = CheckSignData(text); !error.empty())
        return "Failed to CheckSignData()\n" + error;
    return {};
}

std::string CMesCheck::SignData(cJSON* request)
{
    std::string signString;
    if (!BuildSignString(request, signString))
        return "Failed to GetSignStr()";
    std::string signature;
    if (std::string error = MesSign(m_pRsaPrivate.get(), signString, signature); !error.empty())
        return error;
    cJSON_DeleteItemFromObjectCaseSensitive(request, "sign");
    cJSON_AddItemToObject(request, "sign", cJSON_CreateString(signature.c_str()));
    return {};
}

std::string CMesCheck::CheckSignData(const char* rawAnswer)
{
    CJsonPtr answer(cJSON_Parse(rawAnswer));
    if (!answer)
        return std::string("Failed to cJSON_Parse(), data: ") + rawAnswer;
    const char* sign = JsonNonEmptyString(answer.get(), "sign");
    if (!sign)
        return "Not get node: sign";
    std::string signString;
    if (!BuildSignString(answer.get(), signString))
        return "Failed to GetSignStr()";
    return MesVerify(m_pRsaPublic.get(), signString, sign);
}
