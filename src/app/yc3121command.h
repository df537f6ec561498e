#pragma once

// "tdtool --yc3121 IMAGE -p N [--wait SECONDS]": flashes one signed image into the YC3121 chip
// on one port with the page's worker, and ends after that chip. The worker's status texts go
// to standard error, one JSON object with the result to standard output. Exit 0 when the chip
// was programmed and reported its product life cycle; 1 on any failure (image refused, port
// not opened, no chip within --wait seconds, a failed step, Ctrl-C); 2 on a usage error.
int RunYc3121Command(int argc, char** argv);
