/*
 * Builds the card texts for the window from an AuthCard. CardWindowCaption takes the serial,
 * factory and acquirer number from card.info, or from the stored CARD element of the server answer
 * while that card is in use, and appends each known part after a comma. CardGroupCaption joins the
 * info label, the type text and a power-on failure note.
 */
#include "auth/cardcaption.h"

#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

namespace {

using enum StringId;

void AppendPart(std::string& caption, StringId format, const std::string& value)
{
    // An empty value leaves the caption as it is, so an unknown part leaves no stray comma.
    if (!value.empty())
        caption += ", " + StrPrintf(LoadStr(format), value.c_str());
}

} // namespace

std::string CardWindowCaption(const AuthCard& card)
{
    const std::string& answer = card.answerCard;
    const bool fromAnswer = card.inUse && !answer.empty();
    // The answer's SN wins only when it is non-empty; otherwise the serial read from the card is
    // used.
    const std::string sn = fromAnswer && !XmlGetValue(answer, "SN").empty()
                               ? XmlGetValue(answer, "SN") : card.info.cardSn;
    std::string caption = StrPrintf(LoadStr(S_CARD_CAPTION_CARD_FMT), sn.c_str());
    if (!fromAnswer) {
        AppendPart(caption, S_CARD_CAPTION_FACTORY_FMT, card.info.factoryName);
        AppendPart(caption, S_CARD_CAPTION_FNO_FMT, card.info.cardFno);
        return caption;
    }
    AppendPart(caption, S_CARD_CAPTION_FACTORY_FMT, XmlGetValue(answer, "FACTORY_NAME"));
    AppendPart(caption, S_CARD_CAPTION_FNO_FMT, XmlGetValue(answer, "CARD_FNO"));
    const std::string material = XmlGetValue(answer, "MATERIAL_ID");
    const std::string order = XmlGetValue(answer, "ORDER_ID");
    const std::string remark = XmlGetValue(answer, "CARD_REMARK");
    // All three values go into the one format even when only one of them is set.
    if (!material.empty() || !order.empty() || !remark.empty())
        caption += ", " + StrPrintf(LoadStr(S_CARD_CAPTION_ORDER_FMT), material.c_str(),
                                    order.c_str(), remark.c_str());
    return caption;
}

std::string CardGroupCaption(const AuthCard& card)
{
    std::string caption = std::string(LoadStr(S_CARD_INFO)) + card.info.typeText;
    if (card.powerOnFailed)
        caption += LoadStr(S_CARD_POWER_ON_FAILED);
    return caption;
}
