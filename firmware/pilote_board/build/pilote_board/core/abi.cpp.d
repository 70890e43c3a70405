build/pilote_board/core/abi.cpp.o: \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/abi.cpp
