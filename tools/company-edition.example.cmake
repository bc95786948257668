# Example of a company edition. Copy it, fill it in, and configure with
#   cmake -S . -B build -DTARNWICK_EDITION=/path/to/my-edition.cmake
# Relative paths are taken relative to the folder of the edition file.

# Must equal "company"."id" inside every theme pack this edition accepts.
set(TARNWICK_COMPANY_ID "beispiel-gmbh")
# Base address of the company server, ending in a slash. It serves "theme/theme.json"
# (the feed of newer packs) and "download/latest.json" with "download/latest.json.sig".
set(TARNWICK_COMPANY_SERVER "https://tarnwick.beispiel.example/")
# The pack built into the program as company/theme.zip.
set(TARNWICK_COMPANY_PACK "theme.zip")
# The public key that verifies the company server's release list (tools/sign-release.sh keygen).
# set(TARNWICK_MANIFEST_KEY_FILE "release-key.pub.pem")
