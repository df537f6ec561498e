#pragma once
// libgsf wants gsf_init() once per process before its first use.
void EnsureGsfInitialised();
