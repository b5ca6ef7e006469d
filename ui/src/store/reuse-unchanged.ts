import type { ServiceInstance } from "../api/types";

// Keeps the previous object of every service whose record did not change, so only the cards of
// changed services render again.
export function reuseUnchanged(previous: ServiceInstance[], next: ServiceInstance[]): ServiceInstance[] {
  const byName = new Map(previous.map((service) => [service.name, service]));
  return next.map((service) => {
    const old = byName.get(service.name);
    return old && JSON.stringify(old) === JSON.stringify(service) ? old : service;
  });
}
