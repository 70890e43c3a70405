#!/bin/sh
# The guest's checks, run by systemd as the service guest-checks (the image's,
# from the share that run_guest.py prepared), outside any logind session:
# brings up the two USB serial lines, runs every check listed in /share/checks,
# leaves each one's output and
# status in /share/results and powers the machine off, whatever happened.
#
#   Uno (cdc_acm): a gadget with the Uno R3's 2341:0043 on dummy_hcd gives
#   /dev/ttyACM0; its other end, /dev/ttyGS0, is copied both ways to the
#   virtio port pilote.acm, which QEMU joins to a simulated board outside.
#
#   FTDI (ftdi_sio): QEMU's usb-serial, an FT232BM on the xhci controller,
#   gives /dev/ttyUSB0; QEMU joins its other end to the second board.
#
# A check is an executable of /share/checks/ named in /share/checks/list, run
# as root with a time limit; it prints what it found and exits 0 when it
# passed. It talks to the boards and to QEMU through guest.py.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8

say() { echo "guest: $*" >/dev/console; }
off() { sync; echo o >/proc/sysrq-trigger; sleep 60; }
trap off EXIT

mkdir -p /share/results

for module in virtio_console xhci_pci ftdi_sio cdc_acm libcomposite dummy_hcd; do
    modprobe -q $module || say "no module $module"
done
udevadm settle --timeout=60
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
say "udev settled after $(cut -d' ' -f1 /proc/uptime) s"

# The Uno's gadget, bound to the one controller; and a second Uno, another
# board of the same batch (its serial number one digit apart), which a check
# binds while the first is away: its line (/dev/ttyGS1) is copied nowhere.
uno_gadget() { # NAME SERIAL FUNCTION
    gadget=/sys/kernel/config/usb_gadget/$1
    mkdir $gadget
    echo 0x2341 >$gadget/idVendor
    echo 0x0043 >$gadget/idProduct
    mkdir $gadget/strings/0x409
    echo "Arduino (www.arduino.cc)" >$gadget/strings/0x409/manufacturer
    echo "Arduino Uno" >$gadget/strings/0x409/product
    echo "$2" >$gadget/strings/0x409/serialnumber
    mkdir $gadget/configs/c.1
    mkdir $gadget/functions/$3
    ln -s $gadget/functions/$3 $gadget/configs/c.1/
}
uno_gadget uno 85736323838351F0E1A0 acm.usb0
uno_gadget other 85736323838351F0E1A1 acm.usb1
ls /sys/class/udc | head -n 1 >/sys/kernel/config/usb_gadget/uno/UDC
udevadm settle --timeout=60

# A virtio port by its name, whether or not udev made the link.
port() {
    for entry in /sys/class/virtio-ports/*; do
        [ "$(cat "$entry/name" 2>/dev/null)" = "$1" ] && { echo "/dev/${entry##*/}"; return; }
    done
}
wait_for() {
    n=0
    while [ ! -e "$1" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
    [ -e "$1" ] || say "no $1"
}
wait_for /dev/ttyGS0
wait_for /dev/ttyACM0
wait_for /dev/ttyUSB0
# The gadget's tty hangs up when the gadget leaves its controller (a check
# pulls the cable that way): the copy starts again on the new connection. It
# runs ahead of the checks, as a letter has 25 ms on a single emulated CPU.
acm_port=$(port pilote.acm)
while :; do
    nice -n -10 socat -b 4096 /dev/ttyGS0,rawer "$acm_port" 2>/dev/null
    sleep 0.2
done &
# The control port is the checks' own: any user may ask the boards.
chmod 666 "$(port pilote.control)"

say "up after $(cut -d' ' -f1 /proc/uptime) s: $(ls /dev/ttyACM* /dev/ttyUSB* 2>/dev/null | tr '\n' ' ')"
echo "$(cut -d' ' -f1 /proc/uptime)" >/share/results/boot-seconds
while read -r check; do
    [ -n "$check" ] || continue
    say "check $check"
    started=$(cut -d' ' -f1 /proc/uptime)
    status=0
    timeout -k 10 "${GUEST_CHECK_LIMIT:-600}" "/share/checks/$check" >"/share/results/$check.log" 2>&1 || status=$?
    echo "$status $started $(cut -d' ' -f1 /proc/uptime)" >"/share/results/$check.status"
    say "check $check: status $status"
done </share/checks/list
echo done >/share/results/done
