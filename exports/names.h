// Channel names and the driver's identity texts, returned through the
// returned-text buffer.
#pragma once

#include "text/text.h"

#include <cstdint>

const text_char* nea(int32_t n);
const text_char* nead(int32_t n);
const text_char* neb(int32_t n);
const text_char* nsa(int32_t n);
const text_char* nsad(int32_t n);
const text_char* nsb(int32_t n);

const text_char* titre();
const text_char* stdtitre();
const text_char* detail();
const text_char* stddetail();
const text_char* ctitre();
const text_char* cdetail();
