/*
 * Carries out CMesCheck's MES operations. InitData reads the settings and both keys and stores an
 * error text that gates every later call. Each public operation builds a data object, wraps it in
 * a one-element payload and calls Exchange. Exchange opens a fresh HTTP client, fetches a token
 * through a signed getToken request, then builds the data request and sends it signed through
 * SignSendAndGetData. An answer must pass the field checks and then the signature check before its
 * JSON is handed back, and every error is prefixed with the request URL.
 */
#include "mes/mescheck.h"

#include "common/settings.h"
#include "common/toolhome.h"
#include "mes/mesanswer.h"
#include "mes/mesjson.h"
#include "mes/meshttpclient.h"
#include "mes/signstr.h"

#include <cstring>
#include <filesystem>

namespace {

// Passed as the first argument of MesHttpClient::Open for each exchange.
constexpr uint32_t kAnswerCapacity = 0x40000;
// The token request gets short time-outs; once the token has arrived, SetTimeouts switches the
// same client to the data values.
constexpr long kTokenConnectTimeoutSec = 2;
constexpr long kTokenTotalTimeoutSec = 2;
constexpr long kDataConnectTimeoutSec = 10;
constexpr long kDataTotalTimeoutSec = 5;
// Upper bounds, in characters, for the settings values; longer values are cut, not rejected.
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
    // For "/opt/tool/tool.ini" this gives "/opt/tool"; the rsa_public folder and a relative
    // PrivateKeyFile are resolved from there.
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
MesSyscInfo Payload(const std::string& dataType, const MesJson& object)
{
    MesSyscInfo payload;
    payload.dataType = dataType;
    // The object is printed compactly here and parsed back in BuildRequest, which fails when a
    // text is not JSON.
    payload.data.push_back(PrintJsonCompact(object));
    return payload;
}

void AddEntryMembers(MesJson& object, const char* block, size_t length)
{
    size_t offset = 0;
    while (offset < length) {
        const char* entry = block + offset;
        // strnlen keeps the scan inside the block, and the offset moves past the entry's NUL. For
        // "a=1\0b\0c=2=3\0" this adds Fa: "1" and Fc: "2=3", split at the first '='; "b" has no
        // '=' and is skipped.
        const size_t entryLength = strnlen(entry, length - offset);
        offset += entryLength + 1;
        const void* equals = std::memchr(entry, '=', entryLength);
        if (!equals)
            continue;
        const size_t keyLength = static_cast<const char*>(equals) - entry;
        const std::string key = "F" + std::string(entry, keyLength);
        const std::string value(entry + keyLength + 1, entryLength - keyLength - 1);
        AddMember(object, key, value);
    }
}

} // namespace

// Until InitData succeeds, every operation refuses to run, because each one returns m_initError
// while it is non-empty.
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
    // The stored error, including any key-loading error, is capped at 2047 characters.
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
    // The verification key is loaded first; when that fails, the private key is not attempted.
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
    // Cleared first, so the caller gets an empty order identifier on any failure.
    mesOrderId.clear();
    if (!m_initError.empty())
        return m_initError;
    // An sn member that is present with an empty value fails at once; a map without sn is sent as
    // it is.
    if (auto sn = values.find("sn"); sn != values.end() && sn->second.empty())
        return "Failed to DataCheck(), errCause: NULL param " + sn->first;
    MesJson data = MesJson::object();
    for (const auto& [key, value] : values)
        AddMember(data, key, value);

    MesJson answer;
    if (std::string error = Exchange(Payload("snDown", data), "checkData", answer); !error.empty())
        return error;
    const std::string* orderId = JsonNonEmptyString(answer, "mesOrderId");
    if (!orderId)
        return "Not get node: MesOrderId";
    mesOrderId = orderId->c_str();
    return {};
}

std::string CMesCheck::PosData(const char* block, size_t length, const std::string& dataType)
{
    if (!m_initError.empty())
        return m_initError;
    MesJson data = MesJson::object();
    // posSn comes before the block entries in the object; with no block, only posSn (for snDown)
    // is sent.
    if (dataType == "snDown")
        AddMember(data, "posSn", m_posSn);
    if (block)
        AddEntryMembers(data, block, length);
    MesJson answer;
    return Exchange(Payload(dataType, data), "posData", answer);
}

std::string CMesCheck::GetData(const std::string& sn, std::string& entries)
{
    entries.clear();
    if (!m_initError.empty())
        return m_initError;
    MesJson data = MesJson::object();
    AddMember(data, "sn", sn);
    MesJson answer;
    // The empty dataType leaves the dataType member out of the request.
    if (std::string error = Exchange(Payload("", data), "getData", answer); !error.empty())
        return error;
    entries = MesRetObjEntries(answer);
    return {};
}

std::string CMesCheck::UploadPCBA(const std::string& processNo, const std::string& testItems)
{
    if (!m_initError.empty())
        return m_initError;
    if (processNo.empty())
        return "ProcessNo is empty.";
    MesJson data = MesJson::object();
    AddMember(data, "processNo", processNo);
    AddMember(data, "testItems", testItems);
    MesJson answer;
    return Exchange(Payload("", data), "uploadPCBA", answer);
}

std::string CMesCheck::Exchange(const MesSyscInfo& payload, const char* path, MesJson& answer)
{
    // A new client per operation: the token and data requests share it, and nothing carries over
    // between operations.
    MesHttpClient client;
    MesJson request;
    if (std::string error = BuildRequest(client, payload, request); !error.empty())
        return error;
    return SignSendAndGetData(client, path, request, answer);
}

std::string CMesCheck::GetToken(MesHttpClient& client, std::string& token)
{
    token.clear();
    MesJson request = MesJson::object();
    AddMember(request, "customerId", m_factory);
    MesJson answer;
    if (std::string error = SignSendAndGetData(client, "getToken", request, answer); !error.empty())
        return "Failed to SignSendAndGetData(getToken)\n" + error;
    const std::string* text = JsonNonEmptyString(answer, "token");
    if (!text)
        return "Not get node : token";
    token = text->c_str();
    return {};
}

std::string CMesCheck::BuildRequest(MesHttpClient& client, const MesSyscInfo& payload,
                                    MesJson& request)
{
    // request is reset so that a failure leaves it null rather than half built.
    request = nullptr;
    if (std::string error = client.Open(kAnswerCapacity, m_baseUrl, kTokenConnectTimeoutSec,
                                        kTokenTotalTimeoutSec, true);
        !error.empty())
        return error;
    std::string token;
    if (std::string error = GetToken(client, token); !error.empty())
        return "Failed to GetToken()\n" + error;
    client.SetTimeouts(kDataConnectTimeoutSec, kDataTotalTimeoutSec);

    MesJson object = MesJson::object();
    AddMember(object, "customerId", m_factory);
    AddMember(object, "token", token);
    if (!payload.dataType.empty())
        AddMember(object, "dataType", payload.dataType);
    MesJson data = MesJson::array();
    for (const std::string& text : payload.data) {
        std::optional<MesDocument> item = ParseMesJson(text);
        if (!item)
            return "Failed to cJSON_Parse(), data: " + text;
        data.push_back(std::move(item->root));
    }
    object["data"] = std::move(data);
    request = std::move(object);
    return {};
}

std::string CMesCheck::SignSendAndGetData(MesHttpClient& client, const char* path,
                                          MesJson& request, MesJson& answer)
{
    answer = nullptr;
    std::string error = SignData(request);
    // The lookup comes after signing, so it reads customerId from the request as it will be sent;
    // the answer must echo that value.
    const std::string* customerId = JsonNonEmptyString(request, "customerId");
    if (!error.empty()) {
        error = "Failed to SignData()\n" + error;
    } else if (!customerId) {
        error = "Not get node: customerId";
    } else if (client.Post(path, kJsonContentType, PrintJsonCompact(request), error)) {
        const std::string text = client.Answer();
        std::optional<MesDocument> parsed = ParseMesJson(text);
        error = CheckMesAnswerFields(text, parsed, customerId->c_str());
        if (error.empty())
            error = CheckSignData(text);
        // parsed holds a value here, since CheckMesAnswerFields returns an error text whenever
        // parsing failed.
        if (error.empty())
            answer = std::move(parsed->root);
    }
    if (!error.empty())
        return "Req URL [" + client.BaseUrl() + path + "]\n\n" + error;
    return {};
}

std::string CMesCheck::SignData(MesJson& request)
{
    std::string signString;
    if (!BuildSignString(request, signString))
        return "Failed to GetSignStr()";
    std::string signature;
    if (std::string error = MesSign(m_pRsaPrivate.get(), signString, signature); !error.empty())
        return error;
    // Any earlier sign member is removed before the new one is appended.
    request.erase("sign");
    AddMember(request, "sign", signature);
    return {};
}

std::string CMesCheck::CheckSignData(const std::string& rawAnswer)
{
    std::string error = VerifyMesAnswer(rawAnswer, m_pRsaPublic.get());
    return error.empty() ? error : "Failed to CheckSignData()\n" + error;
}
