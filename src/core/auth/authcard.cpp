/*
 * Releases the reader and wipes the card record, including the entered check value.
 */
#include "auth/authcard.h"

AuthCard::~AuthCard()
{
    CloseCardReader(reader);
}

void AuthCard::Forget()
{
    CloseCardReader(reader);
    inUse = false;
    ResetCardInfo(info);
    pinTries = 0;
    // Overwrites the entered check value with zero bytes before clearing it, so the text is not
    // just dropped from the string.
    checkValue.assign(checkValue.size(), '\0');
    checkValue.clear();
    answerCard.clear();
}
