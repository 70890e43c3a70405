/* pilote.h is a C header: a C program compiles against it and links. */
#include "pilote.h"

#include <string.h>

int main(void)
{
    pilote_request request;
    pilote_request_init(&request);
    return request.channel_count == 1 && strcmp(pilote_status_name(PILOTE_TIMEOUT), "PILOTE_TIMEOUT") == 0 ? 0 : 1;
}
