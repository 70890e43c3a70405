build/pilote_board/core/wiring_pulse.S.o: \
 /usr/share/arduino/hardware/arduino/avr/cores/arduino/wiring_pulse.S
