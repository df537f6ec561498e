#pragma once
#include "mes/mesjsonfwd.h"
#include "mes/mesrsa.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class MesHttpClient;

// The payload of one data request: dataType (left out of the request when empty) and the
// "data" array, each element a JSON object text.
struct MesSyscInfo {
    std::string dataType;
    std::vector<std::string> data;
};

// Client of the factory's manufacturing execution system (MES): signed JSON over HTTP.
//
// Every operation fetches a fresh token ("getToken") and then sends one data request, both
// signed with the tool's RSA key; every answer must carry respCode 0, echo the customerId and be
// signed with the factory's key. Operations return an error text that is empty on success; the
// text lists the failing layers outermost first.
//
// Settings, section "MES" of the settings file: Factory (customer identifier, required),
// Address (default "127.0.0.1"), Port (default "8001") and PrivateKeyFile (the tool's signing
// key as PEM, default "rsa_private/rsa_private_<Factory>.pem"; relative paths are taken from
// the settings file's directory). The factory's verification key is
// "<settings directory>/rsa_public/rsa_public_<Factory>.pkcs8".
//
// An instance serves one thread at a time; give each thread its own instance.
class CMesCheck {
public:
    CMesCheck();
    ~CMesCheck();
    CMesCheck(const CMesCheck&) = delete;
    CMesCheck& operator=(const CMesCheck&) = delete;

    // Reads the settings (empty path: the settings file in the tool's home), builds the base URL
    // and loads both keys. The result is remembered: while it is not empty, every other
    // operation returns it at once without network traffic. Until the first call that text is
    // "Not call InitData()".
    std::string InitData(const std::string& settingsFile = "");

    // "checkData": the values in key order, for instance sn, posSn and batterySn. On success
    // mesOrderId holds the MES work-order identifier.
    std::string DataCheck(const std::map<std::string, std::string>& values,
                          std::string& mesOrderId);

    // "posData": block is a run of NUL-terminated key=value texts of the given length. Each
    // entry is sent as member "F<key>"; with dataType "snDown" the pos SN leads as "posSn".
    std::string PosData(const char* block, size_t length, const std::string& dataType);

    // "getData": on success entries holds the string members of the answer's retObj as
    // NUL-terminated key=value texts (one leading "F" of a key removed), in answer order.
    std::string GetData(const std::string& sn, std::string& entries);

    // "uploadPCBA": test results of one board.
    std::string UploadPCBA(const std::string& processNo, const std::string& testItems);

    // Sets the pos SN sent with "snDown" reports; an empty text clears it.
    void SetPosSn(std::string_view posSn = {});

private:
    std::string Exchange(const MesSyscInfo& payload, const char* path, MesJson& answer);
    std::string GetToken(MesHttpClient& client, std::string& token);
    std::string BuildRequest(MesHttpClient& client, const MesSyscInfo& payload, MesJson& request);
    std::string SignSendAndGetData(MesHttpClient& client, const char* path, MesJson& request,
                                   MesJson& answer);
    std::string SignData(MesJson& request);
    std::string CheckSignData(const std::string& rawAnswer);
    std::string LoadKeys(const std::string& settingsFile);

    MesRsaKey m_pRsaPrivate;
    MesRsaKey m_pRsaPublic;
    std::string m_initError;
    std::string m_posSn;
    std::string m_factory;
    std::string m_baseUrl;
};
