#pragma once

// "tdtool --tamper [--id-code CODE]... [--qr PICTURE]... [--qr-data BASE64]... [--export FILE]
// [--pin-stdin] [--card-wait SECONDS]": remote tamper authorisation as the tamper page does it.
// Each input is one request, in the order given: an identification code (online), a QR picture
// read by the QR decoder, or the QR code's Base64 text (offline). The card is found as
// "tdtool --card" finds it; without the card's tamper right nothing is requested, as the page
// keeps its inputs disabled, and an input the page would refuse never reaches the server.
// Prints one JSON object per request; --export writes the page's export lines of the requests
// that succeeded. Exit 0 only when every request succeeded (and the export was written), 1 on
// failure, 2 on a usage error.
int RunTamperCommand(int argc, char** argv);
