# shellcheck shell=bash
# Sourced by the scan test and benchmark, which run as root in a network
# namespace of their own (in_private_netns): a network whose addresses never
# answer. Its traffic goes over a veth link to a second namespace that
# forwards and routes the network into a blackhole, so every packet is
# dropped without a reply (no reset, no ICMP error), as from hosts that are
# switched off. Addresses of the network put on lo here (silent_net_host)
# are this namespace's own and answer.

silent_peer=
silent_pids=()
# silent_net NETWORK/PREFIX: routes it to the dropping namespace.
silent_net() {
  unshare -n sleep 3600 &
  silent_peer=$!
  local i
  for ((i = 0; i < 50; i++)); do
    [ "$(readlink /proc/$silent_peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] &&
      break
    sleep 0.02
  done
  ip link add dux-sc0 type veth peer name dux-sc1 &&
    ip link set dux-sc1 netns "$silent_peer" &&
    ip addr add 10.255.255.1/30 dev dux-sc0 && ip link set dux-sc0 up &&
    nsenter -t "$silent_peer" -n sh -c "ip link set lo up &&
      ip addr add 10.255.255.2/30 dev dux-sc1 && ip link set dux-sc1 up &&
      echo 1 >/proc/sys/net/ipv4/ip_forward &&
      ip route add blackhole $1" &&
    ip route add "$1" via 10.255.255.2 ||
    { echo "FAIL: cannot build the silent network $1"; return 1; }
}

# silent_net_host ADDRESS: an address of the network that answers here.
silent_net_host() { ip addr add "$1/32" dev lo; }

# silent_net_spawn COMMAND...: runs it in the background until
# silent_net_stop (a simulated device, a web server).
silent_net_spawn() {
  "$@" &
  silent_pids+=($!)
}

# silent_net_wait ADDRESS...: waits until port 80 of each accepts a
# connection (5 s at most each); false, naming it, when one does not.
silent_net_wait() {
  local a i
  for a; do
    for ((i = 0; i < 100; i++)); do
      (exec 3<>"/dev/tcp/$a/80") 2>/dev/null && continue 2
      sleep 0.05
    done
    echo "FAIL: $a does not answer on port 80"
    return 1
  done
}

# Ends what silent_net_spawn started and the dropping namespace.
silent_net_stop() {
  local p
  for p in "${silent_pids[@]}" $silent_peer; do kill "$p" 2>/dev/null; done
  for p in "${silent_pids[@]}" $silent_peer; do wait "$p" 2>/dev/null; done
  silent_pids=()
  silent_peer=
}
