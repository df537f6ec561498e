// The field checks of an identity write, in their order, with their messages; auto-fill; the
// Enter-key checks; the write request built from the page.
#include "common/strings.h"
#include "identity/identityform.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using enum StringId;

// A form whose every field is ticked, enabled and valid for the model below.
IDENTITY_FORM ValidForm()
{
    IDENTITY_FORM form;
    form.model.name = "T1";
    form.model.type = "T1";
    form.model.snFormat = "N???????";
    form.model.blueNameFormat = "BT*";
    form.model.pnFormat = "P*";
    form.model.batterySnFormat = "B*";
    form.model.activationUrlFormat = "https://*";
    auto tick = [](IDENTITY_FIELD& field, const char* text) {
        field.checked = true;
        field.text = text;
    };
    tick(form.type, "T1");
    tick(form.serial, "1234567");
    form.snPrefix = "N";
    tick(form.pn, "P-01");
    tick(form.umsCode, "123456789012");
    tick(form.simId, "SIM1");
    tick(form.batterySn, "B77");
    // The MACs are given in three spellings (lower case bare, upper case bare, upper case with
    // colons) so the normalising step is exercised. The IMEI passes its check digit and fails once
    // the last digit becomes 9.
    tick(form.mac1, "a1b2c3d4e5f6");
    tick(form.mac2, "A1B2C3D4E5F7");
    tick(form.bmac, "A1:B2:C3:D4:E5:F8");
    tick(form.btName, "BT-01");
    tick(form.imei, "490154203237518");
    tick(form.firmwareId, "  ABC ");
    tick(form.activationUrl, "https://pay.example/a");
    form.barcodeSolution = {true, true, true, "3"};
    form.appId = {true, true, true, "A001"};
    form.checkFid = {true, true, true, "fid1"};
    form.barcodeActive = {true, true, true, "L01"};
    tick(form.orderId, "ORD-9");
    // Card kind 2 is the case in which an order number is required.
    form.cardKind = 2;
    return form;
}

TEST(IdentityForm, ValidFormPassesAndIsNormalised)
{
    IDENTITY_FORM form = ValidForm();
    // The check rewrites the form's texts: MACs get colons with their case kept, and the firmware
    // ID is trimmed and lower-cased.
    FIELD_CHECK check = CheckIdentityFields(form);
    ASSERT_TRUE(check.ok) << StringName(check.message);
    EXPECT_EQ(form.mac1.text, "a1:b2:c3:d4:e5:f6");
    EXPECT_EQ(form.mac2.text, "A1:B2:C3:D4:E5:F7");
    EXPECT_EQ(form.firmwareId.text, "abc");
}

// Each row breaks one rule of a valid form; the row's message and control must be reported.
// The rows are in the order of the checks, and every row also breaks the rules of all later
// rows' fields being fine, so an out-of-order check would report another message.
TEST(IdentityForm, EachRuleFailsWithItsMessage)
{
    struct Case {
        const char* what;
        // Changes a fresh valid form so that exactly one rule fails.
        std::function<void(IDENTITY_FORM&)> breakRule;
        StringId message;
        const char* control;
    };
    // " 12345678901 " is 11 digits once trimmed, against the 12 of a valid code. "a1b2c3d4e5f7"
    // clashes with mac2 even though the case and separators differ. An empty battery SN fails even
    // with its edit disabled. A blank " " order number counts as empty.
    const Case cases[] = {
        {"serial against pattern", [](auto& f) { f.serial.text = "123456"; }, S_SN_FORMAT_ERROR, "edtSerialNumber"},
        {"ums code length", [](auto& f) { f.umsCode.text = " 12345678901 "; }, S_UMS_CODE_ERROR, "edtUMSCode"},
        {"sim id empty", [](auto& f) { f.simId.text = "  "; }, S_SIM_ID_FORMAT_ERROR, "edtSimID"},
        {"no barcode solution", [](auto& f) { f.barcodeSolution.selected = false; }, S_BARCODE_SOLUTION_NOT_SELECTED, "cobBarcodeSolution"},
        {"mac1 with minus signs", [](auto& f) { f.mac1.text = "A1-B2-C3-D4-E5-F6"; }, S_MAC1_FORMAT_ERROR, "edtMac1"},
        {"mac2 short", [](auto& f) { f.mac2.text = "A1B2C3"; }, S_MAC2_FORMAT_ERROR, "edtMac2"},
        {"bmac not hex", [](auto& f) { f.bmac.text = "ZZB2C3D4E5F6"; }, S_BLUETOOTH_MAC_FORMAT_ERROR, "edtBluetoothMac"},
        {"imei check digit", [](auto& f) { f.imei.text = "490154203237519"; }, S_IMEI_FORMAT_ERROR, "edtImei"},
        {"mac1 equals mac2", [](auto& f) { f.mac2.text = "A1:B2:C3:D4:E5:F6"; }, S_MAC1_EQUALS_MAC2, "edtMac2"},
        {"bmac equals mac2", [](auto& f) { f.bmac.text = "a1b2c3d4e5f7"; }, S_NET_MAC_EQUALS_BLUETOOTH_MAC, "edtBluetoothMac"},
        {"bluetooth name empty", [](auto& f) { f.btName.text = ""; }, S_BLUETOOTH_NAME_FORMAT_ERROR, "edtBluetoothName"},
        {"pn pattern", [](auto& f) { f.pn.text = "X-01"; }, S_PN_FORMAT_ERROR, "edtPN"},
        {"battery sn pattern", [](auto& f) { f.batterySn.text = "C77"; }, S_BATTERY_SN_FORMAT_ERROR, "EditBatterySN"},
        {"activation url pattern", [](auto& f) { f.activationUrl.text = "http://x"; }, S_ACTIVATION_URL_FORMAT_ERROR, "edtBarcodeActiveUrl"},
        {"battery sn empty though not patterned",
         [](auto& f) { f.batterySn.enabled = false; f.batterySn.text = ""; }, S_BATTERY_SN_FORMAT_ERROR, "EditBatterySN"},
        {"battery id without battery sn",
         [](auto& f) { f.batterySn.checked = false; f.batteryId = true; }, S_ENTER_BATTERY_SN, "EditBatterySN"},
        {"no appid", [](auto& f) { f.appId.selected = false; }, S_SELECT_APP_ID, "cbbSNAppId"},
        {"no check fid", [](auto& f) { f.checkFid.selected = false; }, S_SELECT_CHECK_FID, "cbbCheckFID"},
        {"no activation customer", [](auto& f) { f.barcodeActive.selected = false; }, S_SELECT_BARCODE_ACTIVE, "cbbBarcodeActive"},
        {"order id with card kind 2", [](auto& f) { f.orderId.text = " "; }, S_SELECT_ORDER_ID, "edtSNOrderId"},
    };
    for (const Case& c : cases) {
        // Each row starts from a new valid form, so earlier rows cannot leak into later ones.
        IDENTITY_FORM form = ValidForm();
        c.breakRule(form);
        FIELD_CHECK check = CheckIdentityFields(form);
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_EQ(check.message, c.message) << c.what << ": got " << StringName(check.message);
        EXPECT_EQ(check.control, c.control) << c.what;
    }
    // The first failing rule wins when several are broken.
    IDENTITY_FORM form = ValidForm();
    // The UMS code is checked before the IMEI, so its message is the one reported.
    form.imei.text = "1";
    form.umsCode.text = "";
    EXPECT_EQ(CheckIdentityFields(form).message, S_UMS_CODE_ERROR);
}

TEST(IdentityForm, UntickedOrDisabledFieldsAreNotChecked)
{
    IDENTITY_FORM form = ValidForm();
    // Disabled fields are skipped even when their text is invalid, and so are unticked ones and
    // disabled, unselected drop-downs.
    for (IDENTITY_FIELD* f : {&form.mac1, &form.mac2, &form.bmac, &form.imei, &form.btName, &form.pn,
                              &form.activationUrl, &form.orderId})
        f->enabled = false, f->text = "garbage";
    form.serial.checked = false;
    form.serial.text = "x";
    form.umsCode.checked = form.simId.checked = false;
    form.barcodeSolution.enabled = form.appId.enabled = form.checkFid.enabled = form.barcodeActive.enabled = false;
    form.barcodeSolution.selected = form.appId.selected = form.checkFid.selected = form.barcodeActive.selected = false;
    EXPECT_TRUE(CheckIdentityFields(form).ok);
    // An order number is only required with a second-generation production card.
    form = ValidForm();
    form.orderId.text = "";
    // Card kind 3 does not require an order number.
    form.cardKind = 3;
    EXPECT_TRUE(CheckIdentityFields(form).ok);
    // An empty serial is not checked against the pattern (emptiness is the write's business).
    form = ValidForm();
    form.serial.text = "";
    form.snPrefix = "";
    EXPECT_TRUE(CheckIdentityFields(form).ok);
}

TEST(IdentityForm, AutomaticMacEmptiesAndSkipsTheMacEdits)
{
    IDENTITY_FORM form = ValidForm();
    // With automatic MACs, the three MAC edits are not checked and are emptied. The request then
    // carries the auto flags and empty MAC strings.
    form.autoMac = true;
    form.mac1.text = "bad";
    form.mac2.text = "bad";
    form.bmac.text = "bad";
    ASSERT_TRUE(CheckIdentityFields(form).ok);
    EXPECT_EQ(form.mac1.text, "");
    struct S_SET_TERMINAL request = BuildSetTerminal(form);
    EXPECT_TRUE(request.autoMac1 && request.autoMac2 && request.autoBmac);
    EXPECT_EQ(request.mac1, "");
    EXPECT_EQ(request.bluetoothMac, "");
}

TEST(IdentityForm, WriteRequestFromTheFields)
{
    IDENTITY_FORM form = ValidForm();
    form.pn.enabled = false;      // a disabled PN is not written although ticked
    form.setCid = true;
    form.finishAction = 2;
    ASSERT_TRUE(CheckIdentityFields(form).ok);
    // Only ticked and enabled fields are copied, so the disabled PN is written as "". The serial
    // is the prefix plus the text, and the activation customer goes out as barcodeProvider.
    struct S_SET_TERMINAL r = BuildSetTerminal(form);
    EXPECT_EQ(r.model, "T1");
    EXPECT_EQ(r.serial, "N1234567");
    EXPECT_EQ(r.pn, "");
    EXPECT_EQ(r.mac1, "a1:b2:c3:d4:e5:f6");
    EXPECT_EQ(r.bluetoothMac, "A1:B2:C3:D4:E5:F8");
    EXPECT_FALSE(r.autoMac1);
    EXPECT_EQ(r.fid, "abc");
    EXPECT_EQ(r.barcodeSolution, "3");
    EXPECT_EQ(r.barcodeProvider, "L01");
    EXPECT_EQ(r.checkFid, "fid1");
    EXPECT_TRUE(r.downVsim);
    EXPECT_EQ(r.orderId, "ORD-9");
    EXPECT_TRUE(r.setCid);
    EXPECT_TRUE(r.cupKey);
    EXPECT_TRUE(r.verify);
    EXPECT_EQ(r.finishAction, 2);
    // Unticking the type empties the model in the request.
    form.type.checked = false;
    EXPECT_EQ(BuildSetTerminal(form).model, "");
}

TEST(IdentityForm, AutoFillFromTheLookupTables)
{
    // SnToPn looks up the full serial "N1234567" to fill the PN. PnToSn fills the serial with
    // "N7654321" and empties the prefix, so the written serial does not get a second "N".
    const LOOKUP_TABLE snToCsn{{"N1234567", "P-LOOKED"}};
    const LOOKUP_TABLE csnToSn{{"P-01", "N7654321"}};
    IDENTITY_FORM form = ValidForm();
    form.autoFill = AutoFillMode::SnToPn;
    ASSERT_TRUE(AutoFillIdentity(form, snToCsn, csnToSn).ok);
    EXPECT_EQ(form.pn.text, "P-LOOKED");

    form = ValidForm();
    form.autoFill = AutoFillMode::PnToSn;
    ASSERT_TRUE(AutoFillIdentity(form, snToCsn, csnToSn).ok);
    EXPECT_EQ(form.serial.text, "N7654321");
    EXPECT_EQ(form.snPrefix, "");

    form = ValidForm();
    form.autoFill = AutoFillMode::SnToPn;
    form.serial.text = "0000000";
    // A lookup miss reports S_AUTO_FILL_FAILED and leaves the PN as it was.
    FIELD_CHECK miss = AutoFillIdentity(form, snToCsn, csnToSn);
    EXPECT_FALSE(miss.ok);
    EXPECT_EQ(miss.message, S_AUTO_FILL_FAILED);
    EXPECT_EQ(form.pn.text, "P-01");
}

TEST(IdentityForm, EnterKeyChecks)
{
    IDENTITY_FORM form = ValidForm();
    // Only the field of the named control is checked.
    EXPECT_TRUE(CheckFieldOnEnter(form, "edtSerialNumber").ok);
    form.serial.text = "123456";
    EXPECT_EQ(CheckFieldOnEnter(form, "edtSerialNumber").message, S_SN_FORMAT_ERROR);
    // A MAC edit moves on only with 12 characters and says nothing otherwise.
    form.mac1.text = "A1B2C3D4E5F";
    // Eleven characters fail with the empty StringId{}, meaning no message is shown.
    FIELD_CHECK mac = CheckFieldOnEnter(form, "edtMac1");
    EXPECT_FALSE(mac.ok);
    EXPECT_EQ(mac.message, StringId{});
    form.mac1.text = "A1B2C3D4E5F6";
    EXPECT_TRUE(CheckFieldOnEnter(form, "edtMac1").ok);
    // On Enter an empty value passes every pattern; at write time a ticked name must not be empty.
    form.btName.text = "";
    EXPECT_TRUE(CheckFieldOnEnter(form, "edtBluetoothName").ok);
    form.btName.text = "XX";
    EXPECT_EQ(CheckFieldOnEnter(form, "edtBluetoothName").message, S_BLUETOOTH_NAME_FORMAT_ERROR);
    form.pn.text = "X";
    EXPECT_EQ(CheckFieldOnEnter(form, "edtPN").message, S_PN_FORMAT_ERROR);
    form.batterySn.text = "X";
    EXPECT_EQ(CheckFieldOnEnter(form, "EditBatterySN").message, S_BATTERY_SN_FORMAT_ERROR);
    form.activationUrl.text = "X";
    EXPECT_EQ(CheckFieldOnEnter(form, "edtBarcodeActiveUrl").message, S_ACTIVATION_URL_FORMAT_ERROR);
    // A valid SIM ID passes on Enter.
    EXPECT_TRUE(CheckFieldOnEnter(form, "edtSimID").ok);
}

} // namespace
