# The manual pages: one roff source each in this folder, and the package that
# installs it. The build gzips and installs each one; the install tests check
# each one.
#   page            package
set(PILOTE_MAN_PAGES
    pilote-diag.1   pilote
    pilote.7        pilote
    pilote-sim.1    pilote-sim
    pilote-record.1 python3-pilote
)
