# Sourced by the scripts that fetch Debian source packages (build-windows.sh, build-qt-windows.sh):
# a private deb-src list made from the machine's own apt sources, in the folder $apt_dir that
# the caller sets: the same mirrors, no host written anywhere, and the machine's lists and
# caches left alone. Gives apt_opts, the options that point apt-get at that folder, and
# deb_src_update, which makes the list anew and reads the mirrors' indexes.
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
deb_src_update() {
  local f
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : > "$apt_dir/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >> "$apt_dir/sources.list"
  done
  apt-get "${apt_opts[@]}" -qq update
}
