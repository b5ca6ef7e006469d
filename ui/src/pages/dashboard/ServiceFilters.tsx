import { Fragment } from "react";
import { filterEntries, type ServiceFilter } from "../../lib/service-view";

export interface ServiceFiltersProps {
  search: string;
  filter: ServiceFilter;
  onSearch(search: string): void;
  onFilter(filter: ServiceFilter): void;
}

export function ServiceFilters({ search, filter, onSearch, onFilter }: ServiceFiltersProps) {
  return (
    <div className="flex flex-col gap-2 sm:flex-row">
      <input type="search" aria-label="Search services" value={search} onChange={(event) => onSearch(event.target.value)}
        placeholder="Search services by name, label, or description..."
        className="flex-1 rounded-md border border-gray-300 px-3 py-1.5 text-sm" />
      <select aria-label="Filter services" value={filter} onChange={(event) => onFilter(event.target.value as ServiceFilter)}
        className="rounded-md border border-gray-300 bg-white px-3 py-1.5 text-sm">
        {filterEntries.map((entry) => (
          <Fragment key={entry.value}>
            {entry.value === "binary" && <option disabled>──────────</option>}
            <option value={entry.value}>{entry.text}</option>
          </Fragment>
        ))}
      </select>
    </div>
  );
}
